// Another reader's profile: the loader shared by the dialog and the page.
import { useEffect, useRef, useState } from "react";
import { accountGet, signInLayer, useAccount } from "../account";
import { openInDiscover, useCatalog } from "../catalog";
import { useModalFocus } from "../components/modal";
import type { PushToast } from "../model/notices";
import { useStore } from "../model/store";
import { VIEWS, type ViewId } from "../model/views";
import { FollowButton, FollowCountsLine, FollowListDialog, RelationChip } from "./FollowControls";
import { ProfileView, type ProfileShape } from "./ProfileView";
import { closeRankings, closeReader, goView, openReader, readers, showUserPage } from "./readers";
import { sameName, type FollowCounts, type FollowListId, type Relation } from "./social";
import type { FollowAnswer } from "./socialApi";
import { profileStore, useProfile } from "./state";
import { fetchPublicProfile, ProfileNotFound } from "./store";
import { useTopEscape } from "./escape";

export interface PublicProfile extends ProfileShape {
  relation?: Relation;
  follows?: FollowCounts;
  follows_open?: boolean;
  locked?: boolean;
}

// The public record as the view draws it.
export function publicShape(raw: Record<string, unknown>): PublicProfile {
  const days = raw.activity as { day?: string; date?: string; chapters?: number; titles?: string[] }[] | undefined;
  return {
    ...(raw as unknown as PublicProfile),
    username: String(raw.username ?? ""),
    activity: Array.isArray(days) ? days.map((d) => ({ date: String(d.day ?? d.date ?? ""), chapters: Number(d.chapters) || 0, titles: Array.isArray(d.titles) ? d.titles : [] })) : undefined,
  };
}

type Loaded = { kind: "loading" } | { kind: "notfound" } | { kind: "error"; message: string } | { kind: "profile"; p: PublicProfile };

export function ReaderProfile({
  username,
  compact,
  push,
  onOpenSeries,
  onOpenReader,
  onSignIn,
}: {
  username: string;
  compact: boolean;
  push: PushToast;
  onOpenSeries(id: string): void;
  onOpenReader(name: string): void;
  onSignIn(): void;
}) {
  const { user } = useAccount();
  const { me } = useProfile();
  const catalog = useCatalog();
  const [state, setState] = useState<Loaded>({ kind: "loading" });
  const [round, setRound] = useState(0);
  const [list, setList] = useState<FollowListId | null>(null);
  const seq = useRef(0);
  const signedIn = !!user;
  const ownName = me?.username ?? "";

  useEffect(() => {
    const n = ++seq.current;
    setState((s) => (s.kind === "profile" && sameName(s.p.username, username) ? s : { kind: "loading" }));
    fetchPublicProfile((path) => accountGet(path), username).then(
      (raw) => n === seq.current && setState({ kind: "profile", p: publicShape(raw) }),
      (e: Error) => n === seq.current && setState(e instanceof ProfileNotFound ? { kind: "notfound" } : { kind: "error", message: e.message }),
    );
  }, [username, signedIn, round]);

  const tellShell = () => void profileStore().reload();
  const followed = (a: FollowAnswer) => {
    if (state.kind !== "profile") return;
    const p = state.p;
    if ((p.locked && a.relation.friends) || (p.relation?.friends && !a.relation.friends)) setRound((r) => r + 1);
    setState({ kind: "profile", p: { ...p, relation: a.relation, ...(a.counts && p.follows ? { follows: a.counts } : {}) } });
    tellShell();
  };

  if (state.kind === "loading") return <p className="pf-empty">Loading {username}&apos;s profile…</p>;
  if (state.kind === "notfound" || state.kind === "error")
    return (
      <div className="soc-private">
        <h2>{username}</h2>
        {state.kind === "error" ? (
          <p>Couldn&apos;t load it: {state.message}</p>
        ) : (
          <>
            <p>This reader keeps their profile private.</p>
            {!signedIn && (
              <>
                <p>Readers who follow each other can see each other&apos;s private profiles.</p>
                <FollowButton username={username} relation={undefined} signedIn={false} push={push} onChange={() => undefined} onSignIn={onSignIn} />
              </>
            )}
          </>
        )}
      </div>
    );
  const p = state.p;
  const own = sameName(p.username, ownName);
  const actions = own ? undefined : (
    <div className="soc-actions">
      <RelationChip relation={p.relation} />
      <FollowButton username={p.username} relation={p.relation} signedIn={signedIn} compact={compact} push={push} onChange={followed} onSignIn={onSignIn} />
    </div>
  );
  const dialog = list && (
    <FollowListDialog
      username={p.username}
      tab={list}
      signedIn={signedIn}
      ownName={ownName}
      push={push}
      onClose={() => setList(null)}
      onOpenReader={(n) => {
        setList(null);
        onOpenReader(n);
      }}
      onChanged={() => {
        setRound((r) => r + 1);
        tellShell();
      }}
    />
  );
  if (p.locked)
    return (
      <div className="soc-private">
        <h2>{p.username}</h2>
        <p>{p.relation?.following ? `This profile is private. You'll see it once ${p.username} follows you back.` : "This profile is private. Readers who follow each other can see it."}</p>
        {actions}
      </div>
    );
  return (
    <>
      <ProfileView
        profile={p}
        compact={compact}
        hooks={{ catalog, onOpenSeries }}
        social={p.follows ? <FollowCountsLine counts={p.follows} open={p.follows_open !== false} onOpen={setList} /> : undefined}
        actions={actions}
      />
      {dialog}
    </>
  );
}

function openSeriesInDiscover(id: string): void {
  openInDiscover(id);
  goView("discover");
}

// The modal over every view while the shell holds a reader for it.
export function ReaderDialog({ username, view, push }: { username: string; view: ViewId | null; push: PushToast }) {
  const { me } = useProfile();
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  useTopEscape(closeReader);
  return (
    <div className="pf-dialog-back soc-layer soc-reader-back" onPointerDown={(e) => e.target === e.currentTarget && closeReader()}>
      <div
        ref={box}
        className="pf-dialog soc-reader"
        role="dialog"
        aria-modal="true"
        aria-label="Reader profile"
      >
        <header>
          <h3>Reader profile</h3>
          <button
            type="button"
            className="btn small"
            onClick={() => {
              closeRankings();
              closeReader();
              if (sameName(username, me?.username)) goView("profile");
              else showUserPage(username, view);
            }}
          >
            Open full profile
          </button>
          <button type="button" aria-label="Close" onClick={closeReader}>
            ×
          </button>
        </header>
        <ReaderProfile
          username={username}
          compact
          push={push}
          onOpenSeries={(id) => {
            closeReader();
            openSeriesInDiscover(id);
          }}
          onOpenReader={openReader}
          onSignIn={() => {
            closeReader();
            closeRankings();
            signInLayer.open();
          }}
        />
      </div>
    </div>
  );
}

// The page of view `user`.
export function ReaderPage({ push }: { push: PushToast }) {
  const { user } = useStore(readers);
  if (!user) return <p className="pf-empty">No reader chosen.</p>;
  const label = user.from ? (VIEWS[user.from]?.label ?? VIEWS[user.from]?.title) : undefined;
  return (
    <div className="pf-screen soc-page">
      <button type="button" className="link soc-back" onClick={() => goView(user.from ?? "social")}>
        {label ? `Back to ${label}` : "Back"}
      </button>
      <ReaderProfile username={user.username} compact={false} push={push} onOpenSeries={openSeriesInDiscover} onOpenReader={openReader} onSignIn={() => signInLayer.open()} />
    </div>
  );
}

