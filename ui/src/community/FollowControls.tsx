// The follow button, the relation chip, the follow counts and the
// follow-list dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import { signInLayer } from "../account";
import { useModalFocus } from "../components/modal";
import { useOutsidePress } from "../components/outsidePress";
import type { PushToast } from "../model/notices";
import { Picture } from "./ProfileView";
import { applyFollow, EMPTY_LIST, FOLLOW_LISTS, followLabel, followStatus, relationChip, sameName, type FollowCounts, type FollowListId, type Relation } from "./social";
import { followList, setFollow, type FollowAnswer, type FollowList } from "./socialApi";
import { useTopEscape } from "./escape";

export function FollowButton({
  username,
  relation,
  signedIn,
  compact,
  push,
  onChange,
  onSignIn,
}: {
  username: string;
  relation: Relation | undefined;
  signedIn: boolean;
  compact?: boolean;
  push: PushToast;
  onChange(a: FollowAnswer): void;
  onSignIn?(): void;
}) {
  const busy = useRef(false);
  const [status, setStatus] = useState("");
  if (!signedIn)
    return (
      <button type="button" className={`btn${compact ? " small" : ""}`} onClick={() => (onSignIn ? onSignIn() : signInLayer.open())}>
        Sign in to follow
      </button>
    );
  const on = !!relation?.following;
  const click = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      const a = await setFollow(username, !on);
      setStatus(followStatus(a.relation, username));
      onChange(a);
    } catch (e) {
      push((e as Error).message, "error");
    } finally {
      busy.current = false;
    }
  };
  return (
    <>
      <button
        type="button"
        className={`btn${on ? " quiet" : " primary"}${compact ? " small" : ""}`}
        aria-label={`Follow ${username}`}
        aria-pressed={on}
        title={on ? `Stop following ${username}` : `Follow ${username}`}
        onClick={() => void click()}
      >
        {followLabel(relation)}
      </button>
      <span className="sr-only" role="status">
        {status}
      </span>
    </>
  );
}

export function RelationChip({ relation }: { relation: Relation | undefined }) {
  const t = relationChip(relation);
  return t ? <span className="soc-chip">{t}</span> : null;
}

export function FollowCountsLine({ counts, open, onOpen }: { counts: FollowCounts | undefined; open: boolean; onOpen?(tab: FollowListId): void }) {
  return (
    <div className="soc-counts">
      {FOLLOW_LISTS.map((l) => {
        const n = counts?.[l.id] ?? 0;
        const text = `${n.toLocaleString()} ${n === 1 ? l.one : l.many}`;
        return open && onOpen ? (
          <button key={l.id} type="button" className="link" onClick={() => onOpen(l.id)}>
            {text}
          </button>
        ) : (
          <span key={l.id} title="This reader keeps their lists to themselves">
            {text}
          </span>
        );
      })}
    </div>
  );
}

type ListState = { kind: "loading" } | { kind: "error"; message: string } | { kind: "done"; list: FollowList };

// Another reader's lists (username) or the own lists (null).
export function FollowListDialog({
  username,
  tab: firstTab,
  signedIn,
  ownName,
  push,
  onClose,
  onOpenReader,
  onChanged,
}: {
  username: string | null;
  tab: FollowListId;
  signedIn: boolean;
  ownName: string;
  push: PushToast;
  onClose(): void;
  onOpenReader(name: string): void;
  onChanged(): void;
}) {
  const [tab, setTab] = useState(firstTab);
  const [state, setState] = useState<ListState>({ kind: "loading" });
  const [round, setRound] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  useModalFocus(box);
  useTopEscape(onClose);
  useOutsidePress(box, true, useCallback(() => onClose(), [onClose]));

  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    followList(username, tab).then(
      (list) => live && setState({ kind: "done", list }),
      (e: Error) => live && setState({ kind: "error", message: e.message }),
    );
    return () => {
      live = false;
    };
  }, [username, tab, round]);

  const info = FOLLOW_LISTS.find((l) => l.id === tab) ?? FOLLOW_LISTS[0];
  const move = (i: number) => {
    const n = (i + FOLLOW_LISTS.length) % FOLLOW_LISTS.length;
    setTab(FOLLOW_LISTS[n].id);
    tabs.current[n]?.focus();
  };
  const onTabKey = (e: React.KeyboardEvent) => {
    const i = FOLLOW_LISTS.findIndex((l) => l.id === tab);
    const to = e.key === "ArrowRight" ? i + 1 : e.key === "ArrowLeft" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? FOLLOW_LISTS.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    move(to);
  };
  const changed = (name: string, a: FollowAnswer) => {
    setState((s) =>
      s.kind !== "done"
        ? s
        : {
            kind: "done",
            list: { ...s.list, rows: applyFollow(s.list.rows, name, a.relation, username === null) },
          },
    );
    onChanged();
  };
  const title = `${username ? `${username}'s` : "Your"} ${info.tab.toLowerCase()}`;
  return (
    <div className="pf-dialog-back soc-layer">
      <div
        ref={box}
        className="pf-dialog soc-list-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
      >
        <header>
          <h3>{title}</h3>
          <button type="button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div role="tablist" aria-label="Lists" onKeyDown={onTabKey}>
          {FOLLOW_LISTS.map((l, i) => (
            <button
              key={l.id}
              ref={(el) => {
                tabs.current[i] = el;
              }}
              type="button"
              role="tab"
              aria-selected={l.id === tab}
              tabIndex={l.id === tab ? 0 : -1}
              onClick={() => setTab(l.id)}
            >
              {l.tab}
            </button>
          ))}
        </div>
        <span className="sr-only" role="status">
          {state.kind === "loading" ? `Loading ${info.many}…` : state.kind === "done" ? `${state.list.total} ${state.list.total === 1 ? info.one : info.many}` : ""}
        </span>
        {state.kind === "loading" && <p>Loading…</p>}
        {state.kind === "error" && (
          <p>
            Couldn&apos;t load the list. {state.message}{" "}
            <button type="button" className="link" onClick={() => setRound((r) => r + 1)}>
              Try again
            </button>
          </p>
        )}
        {state.kind === "done" && !state.list.rows.length && <p className="pf-empty">{EMPTY_LIST[tab]}</p>}
        {state.kind === "done" && !!state.list.rows.length && (
          <ul className="soc-rows">
            {state.list.rows.map((r) => {
              const me = r.you || sameName(r.username, ownName);
              const notes: string[] = [];
              if (!me && r.friend && tab !== "friends") notes.push(username ? `friends with ${username}` : "your friend");
              if (!me && r.private) notes.push("private profile");
              return (
                <li key={r.username}>
                  <Picture url={r.image_url} username={r.username} size={36} />
                  <div className="soc-row-main">
                    {r.private || me ? (
                      <span>{r.username}</span>
                    ) : (
                      <button type="button" className="link soc-name" title={`Open ${r.username}'s profile`} onClick={() => onOpenReader(r.username)}>
                        {r.username}
                      </button>
                    )}
                    <small>{me ? "you" : notes.join(" · ")}</small>
                  </div>
                  {signedIn && !me && (
                    <FollowButton username={r.username} relation={{ following: r.following, followed_by: r.follows_you }} signedIn compact push={push} onChange={(a) => changed(r.username, a)} />
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {state.kind === "done" && state.list.total > state.list.rows.length && (
          <p className="pf-sub">
            Showing the latest {state.list.rows.length} of {state.list.total}.
          </p>
        )}
      </div>
    </div>
  );
}
