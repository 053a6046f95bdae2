// The signed-in reader's own profile, in view and edit mode.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { signInLayer, useAccount } from "../account";
import { openInDiscover, useCatalog, useCollections } from "../catalog";
import { useOutsidePress } from "../components/outsidePress";
import { PageHeader } from "../components/PageHeader";
import { Switch } from "../components/controls";
import { useShell, type ScreenProps } from "../model/context";
import { readReadingLog } from "../model/progress";
import { MASCOTS, surpriseMascot } from "./mascots";
import { buildSnapshot, progressList, recentActivity, resolvePicture, streakOf, type ProfileSettings } from "./profile";
import { Picture, ProfileView, useReducedMotion, type ProfileShape } from "./ProfileView";
import type { OwnProfile, Picture as PictureRef } from "./profile";
import { useModalFocus } from "../components/modal";
import { FollowCountsLine, FollowListDialog } from "./FollowControls";
import { openReader, showRankingsOnSocial } from "./readers";
import { ReaderSearch } from "./ReaderSearch";
import type { FollowListId } from "./social";
import { profileStore, useProfile } from "./state";
import "./profile.css";
import "./social.css";
import { useTopEscape } from "./escape";

const PRESETS = [
  ["Coral", "#ec5b46"],
  ["Sakura", "#f472b6"],
  ["Crimson", "#e11d48"],
  ["Amber", "#f59e0b"],
  ["Matcha", "#84cc16"],
  ["Teal", "#14b8a6"],
  ["Ocean", "#3b82f6"],
  ["Violet", "#8b5cf6"],
  ["Lavender", "#a78bfa"],
] as const;

type Busy = "none" | "photo" | "banner" | "name";

const NameHint = ({ has }: { has: boolean }) => (
  <small className="pf-sub">
    {has ? "Only your username and photo identify you. Your real name and email are never shown." : "Other readers find your profile by this name. 3–32 letters, numbers, dots, dashes or underscores."}
  </small>
);

function PictureDialog({
  me,
  current,
  busy,
  picking,
  onClose,
  onUpload,
  onPick,
  onRemove,
}: {
  me: OwnProfile;
  current: PictureRef;
  busy: Busy;
  picking: boolean;
  onClose(): void;
  onUpload(): void;
  onPick(id: string | null): void;
  onRemove(): void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  useTopEscape(onClose);
  useOutsidePress(box, true, useCallback(() => onClose(), [onClose]));
  const shown = "mascot" in current ? current.mascot : null;
  const name = shown ? MASCOTS.find((m) => m.id === shown)?.name.toLowerCase() : "";
  const pick = (id: string) => {
    if (id === shown && me.mascot_picked) return;
    onPick(id);
  };
  const off = picking || busy !== "none";
  return (
    <div className="pf-dialog-back">
      <div
        ref={box}
        className="pf-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Profile picture"
      >
        <header>
          <h3>Profile picture</h3>
          <button type="button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <Picture url={me.image_url} still={me.still_url} username={me.username} size={88} />
        <p>
          {shown ? `Other readers see the ${name}.` : "Other readers see your photo."} Animated GIFs work too.
          {me.photo_hidden && !me.mascot_picked ? " The photo from the account you sign in with (like Google) isn't shown in Varnel unless you upload it here." : ""}
        </p>
        <div className="pf-tools">
          <button type="button" className="btn" disabled={off} onClick={onUpload}>
            {busy === "photo" ? "Uploading…" : me.has_photo ? "Upload a new photo" : "Upload a photo"}
          </button>
          {me.has_photo && me.mascot_picked && (
            <button type="button" className="btn" disabled={off} onClick={() => onPick(null)}>
              Use my photo
            </button>
          )}
          {me.has_photo && !me.mascot_picked && (
            <button type="button" className="btn" disabled={off} onClick={onRemove}>
              Remove photo
            </button>
          )}
        </div>
        <h4>
          Or pick a mascot{" "}
          <button type="button" className="link" disabled={off} onClick={() => onPick(surpriseMascot(shown))}>
            Surprise me
          </button>
        </h4>
        <div className="pf-mascots">
          {MASCOTS.map((m) => (
            <button key={m.id} type="button" aria-pressed={shown === m.id} disabled={off && shown !== m.id} onClick={() => pick(m.id)}>
              <Picture url={`/api/profile/mascot/${m.id}.svg`} username="" size={56} />
              {m.name}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// A search button that unfolds into the reader search, and "Rankings".
function ReaderTools() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useOutsidePress(box, open, useCallback(() => setOpen(false), []));
  return (
    <div className="pf-tools" ref={box}>
      {open ? (
        <ReaderSearch
          autoFocus
          onOpen={(n) => {
            setOpen(false);
            openReader(n);
          }}
          onEscape={() => {
            setOpen(false);
            requestAnimationFrame(() => button.current?.focus());
          }}
        />
      ) : (
        <button ref={button} type="button" className="btn round" aria-label="Find a reader" title="Find a reader" onClick={() => setOpen(true)}>
          ⌕
        </button>
      )}
      <button type="button" className="btn" onClick={showRankingsOnSocial}>
        Rankings
      </button>
    </div>
  );
}

export default function ProfileScreen({ active }: ScreenProps) {
  const { user } = useAccount();
  const { me, error } = useProfile();
  const catalog = useCatalog();
  const collections = useCollections();
  const shell = useShell();
  const store = profileStore();
  const [edit, setEdit] = useState(false);
  const [busy, setBusy] = useState<Busy>("none");
  const [picking, setPicking] = useState<boolean | "busy">(false);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState("");
  const [list, setList] = useState<FollowListId | null>(null);
  const reduceMotion = useReducedMotion();
  const bannerInput = useRef<HTMLInputElement>(null);
  const photoInput = useRef<HTMLInputElement>(null);
  const reloaded = useRef(false);

  useEffect(() => {
    if (active && user && !me && error && !reloaded.current) {
      reloaded.current = true;
      void store.reload();
    }
  }, [active, user, me, error, store]);

  const settings: ProfileSettings = useMemo(() => me?.settings ?? {}, [me]);
  const preview = useMemo<ProfileShape | null>(() => {
    if (!me) return null;
    const now = Date.now();
    const log = readReadingLog();
    const snap = buildSnapshot({ catalog, collections, settings, progress: progressList(), log, now, allCollections: true });
    const activity = recentActivity(log, now);
    return {
      username: me.username,
      image_url: me.image_url,
      banner_url: me.banner_url,
      joined: me.joined,
      color: settings.color ?? null,
      reading: snap.reading,
      stats: { ...snap.stats, streak: streakOf(log, now), days_30: activity.filter((d) => d.chapters > 0).length },
      activity,
      collections: snap.collections,
      badges: me.badges,
      featured: settings.badges ?? null,
    };
  }, [me, catalog, collections, settings]);

  if (!user)
    return (
      <div className="pf-screen">
        <PageHeader title="Profile" subtitle="Your photo, what you're reading and the collections you choose to share with other Varnel readers." />
        <ReaderTools />
        <div className="pf-card">
          <h3>Sign in to set up your profile</h3>
          <p>Your profile lives on your Varnel account, so it&apos;s the same on every device.</p>
          <button type="button" className="primary" onClick={() => signInLayer.open()}>
            Sign in
          </button>
        </div>
      </div>
    );
  if (!me || !preview)
    return (
      <div className="pf-screen">
        <PageHeader title="Profile" />
        {error ? (
          <p>
            Couldn&apos;t load your profile. {error}{" "}
            <button type="button" onClick={() => void store.reload()}>
              Try again
            </button>
          </p>
        ) : (
          <p>Loading your profile…</p>
        )}
      </div>
    );

  const update = (patch: ProfileSettings) => store.updateSettings(patch).catch((e: Error) => shell.push(e.message, "error"));
  const flags = { reading: "show_reading", activity: "show_activity", stats: "show_stats", badges: "show_badges" } as const;
  const hidden = new Set<string>();
  if (settings.show_badges === false) hidden.add("badges");
  for (const k of ["reading", "activity", "stats"] as const) if (!settings[flags[k]]) hidden.add(k);
  const sharedCols = new Set(settings.collections ?? []);
  for (const c of preview.collections ?? []) if (!sharedCols.has(c.id)) hidden.add(`col:${c.id}`);

  // View mode shows what other readers see.
  const shown: ProfileShape = edit
    ? preview
    : {
        ...preview,
        reading: settings.show_reading ? preview.reading : undefined,
        activity: settings.show_activity ? preview.activity : undefined,
        stats: settings.show_stats ? preview.stats : undefined,
        badges: settings.show_badges === false ? undefined : preview.badges,
        collections: preview.collections?.filter((c) => sharedCols.has(c.id)),
      };

  const saveName = async () => {
    const n = name.trim();
    if (!n || n === me.username) return setNaming(false);
    setBusy("name");
    try {
      await store.setUsername(n);
      setNaming(false);
      setNameError("");
      shell.push("Username saved.", "success");
    } catch (e) {
      setNameError((e as Error).message);
    } finally {
      setBusy("none");
    }
  };
  const editing = edit && (naming || !me.username);
  const nameSlot = editing ? (
    <div className="pf-name-edit">
      <input
        aria-label="Username"
        placeholder="Pick a username"
        maxLength={32}
        aria-invalid={!!nameError}
        value={name}
        onChange={(e) => {
          setName(e.target.value);
          setNameError("");
        }}
        onKeyDown={(e) => e.key === "Enter" && void saveName()}
      />
      <button type="button" onClick={() => void saveName()} disabled={busy === "name"}>
        {busy === "name" ? "Saving…" : "Save"}
      </button>
      {me.username && (
        <button type="button" onClick={() => setNaming(false)}>
          Cancel
        </button>
      )}
      {nameError ? <span className="pf-error">{nameError}</span> : <NameHint has={!!me.username} />}
    </div>
  ) : edit ? (
    <h2>
      {me.username || "Reader"}{" "}
      <button
        type="button"
        aria-label="Change username"
        onClick={() => {
          setName(me.username);
          setNaming(true);
        }}
      >
        ✎
      </button>
    </h2>
  ) : undefined;

  const pickFile = async (kind: "photo" | "banner", file: File | undefined) => {
    if (!file) return;
    setBusy(kind);
    try {
      if (kind === "photo") shell.push((await store.uploadAvatar(file)) ? "Animated photo is on." : "Photo updated.", "success");
      else {
        await store.uploadBanner(file);
        shell.push("Banner updated.", "success");
      }
    } catch (e) {
      shell.push((e as Error).message, "error");
    } finally {
      setBusy("none");
    }
  };
  const current = resolvePicture(me.image_url, me.username);
  const removeBanner = async () => {
    setBusy("banner");
    try {
      await store.removeBanner();
    } catch (e) {
      shell.push((e as Error).message, "error");
    } finally {
      setBusy("none");
    }
  };
  const pickMascot = async (id: string | null) => {
    setPicking("busy");
    try {
      await store.setMascot(id);
    } catch (e) {
      shell.push((e as Error).message, "error");
    } finally {
      setPicking(true);
    }
  };
  const removePhoto = async () => {
    setBusy("photo");
    try {
      await store.removeAvatar();
      shell.push("Photo removed. Your mascot is back.", "success");
    } catch (e) {
      shell.push((e as Error).message, "error");
    } finally {
      setBusy("none");
    }
  };

  return (
    <div className="pf-screen">
      <PageHeader
        title="Profile"
        right={
          edit ? (
            <button
              type="button"
              onClick={() => {
                setEdit(false);
                setNaming(false);
              }}
            >
              Done
            </button>
          ) : undefined
        }
      />
      {!edit && !settings.public && (
        <div className="pf-note-bar">
          Your profile is private. Nobody else can see it.{" "}
          <button type="button" className="link" onClick={() => setEdit(true)}>
            Edit visibility
          </button>
        </div>
      )}
      {edit && (
        <div className="pf-bar-top">
          <label>
            <Switch on={!!settings.public} label="Show my profile to other readers" onChange={(v) => void update({ public: v })} /> Visible to other readers
          </label>
          <label title="Others can open who follows you, who you follow and your friends. The counts show either way.">
            <Switch on={settings.show_follows !== false} label="Let other readers open my followers, following and friends lists" onChange={(v) => void update({ show_follows: v })} /> Follow lists
          </label>
          <label
            title={
              settings.public
                ? "Other readers see you in Social: under Online now while Varnel is open, then as recently active for a week. What you're reading shows if Reading now is shown"
                : "Only public profiles show as online"
            }
          >
            <Switch on={!!settings.public && settings.show_online !== false} disabled={!settings.public} label="Show me online in Social" onChange={(v) => void update({ show_online: v })} /> Show me online
          </label>
          <label title={settings.public ? "Your chapters read, series finished and best streak in the reading rankings" : "Only public profiles are ranked"}>
            <Switch on={!!settings.public && settings.rankings !== false} disabled={!settings.public} label="Show me in the reading rankings" onChange={(v) => void update({ rankings: v })} /> In rankings
          </label>
          <div className="pf-colours" role="group" aria-label="Colour">
            <span>Colour</span>
            {PRESETS.map(([n, c]) => (
              <button
                key={c}
                type="button"
                className={`pf-swatch${settings.color === c ? " on" : ""}`}
                style={{ background: c }}
                aria-label={n}
                title={n}
                aria-pressed={settings.color === c}
                onClick={() => void update({ color: settings.color === c ? null : c })}
              />
            ))}
            <input type="color" title="Any colour" aria-label="Pick any colour" value={settings.color ?? "#ec5b46"} onChange={(e) => void update({ color: e.target.value })} />
            {settings.color && (
              <button type="button" onClick={() => void update({ color: null })}>
                Default
              </button>
            )}
          </div>
          <span className="pf-sub">Changes save as you make them.</span>
        </div>
      )}
      {edit && me.animated && reduceMotion && <p className="pf-sub">Your animated photo shows as a still here because reduce motion is on.</p>}
      <ProfileView
        profile={shown}
        owner
        edit={
          edit
            ? {
                hidden,
                toggle: (k) => {
                  if (k in flags) void update({ [flags[k as keyof typeof flags]]: hidden.has(k) });
                  else if (k.startsWith("col:")) {
                    const id = k.slice(4);
                    const now = settings.collections ?? [];
                    void update({ collections: now.includes(id) ? now.filter((x) => x !== id) : [...now, id] });
                  }
                },
                feature: (ids) => void update({ badges: ids }),
              }
            : undefined
        }
        figures={{ chapters: preview.stats?.chapters ?? 0, completed: preview.stats?.completed ?? 0, streak: preview.stats?.streak ?? 0 }}
        nameSlot={nameSlot}
        bannerSlot={
          <>
            <button type="button" className="pf-banner-action" disabled={busy !== "none"} onClick={() => bannerInput.current?.click()}>
              {busy === "banner" ? "Uploading…" : me.banner_url ? "Change banner" : "Add a banner"}
            </button>
            {edit && me.banner_url && (
              <div className="pf-banner-tools">
                <button type="button" className="btn small" disabled={busy !== "none"} onClick={() => void removeBanner()}>
                  Remove banner
                </button>
              </div>
            )}
            <input ref={bannerInput} type="file" hidden accept="image/png,image/jpeg,image/webp,image/gif" onChange={(e) => void pickFile("banner", e.target.files?.[0])} />
          </>
        }
        onPicture={busy === "none" ? () => setPicking(true) : undefined}
        hooks={{
          catalog,
          onOpenSeries: (id) => {
            openInDiscover(id);
            shell.navigate("discover");
          },
          onFind: () => shell.navigate("discover"),
        }}
        social={edit ? undefined : <FollowCountsLine counts={me.follows} open onOpen={setList} />}
        actions={
          edit ? undefined : (
            <div className="soc-actions">
              <span className="soc-chip" title={settings.public ? "Other readers can open your profile" : "Only you can see your profile"}>
                {settings.public ? "Public" : "Private"}
              </span>
              <button type="button" className="btn" onClick={() => setEdit(true)}>
                Edit profile
              </button>
              <ReaderTools />
            </div>
          )
        }
      />
      {edit && !(collections.collections ?? []).length && (
        <p className="pf-empty">
          You don&apos;t have collections yet. Make one in Collections and you can share it here.{" "}
          <button type="button" className="link" onClick={() => shell.navigate("collections")}>
            Open Collections
          </button>
        </p>
      )}
      {list && (
        <FollowListDialog
          username={null}
          tab={list}
          signedIn
          ownName={me.username}
          push={shell.push}
          onClose={() => setList(null)}
          onOpenReader={(n) => {
            setList(null);
            openReader(n);
          }}
          onChanged={() => void store.reload()}
        />
      )}
      {picking && (
        <PictureDialog
          me={me}
          current={current}
          busy={busy}
          picking={picking === "busy"}
          onClose={() => setPicking(false)}
          onUpload={() => photoInput.current?.click()}
          onPick={(id) => void pickMascot(id)}
          onRemove={() => void removePhoto()}
        />
      )}
      <input ref={photoInput} type="file" hidden accept="image/png,image/jpeg,image/webp,image/gif" onChange={(e) => void pickFile("photo", e.target.files?.[0])} />
    </div>
  );
}
