// One profile drawn: banner, picture, name, featured badges and sections.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { idOf, type CatalogSeries } from "../catalog";
import { badgeColours, badgeCount, badgeProgress, earnedBadges, featuredBadges, FEATURED_LIMIT, progressText, toEarn, toggleFeatured, type Badge, type BadgeField, type ProgressFigures } from "./badges";
import { mascotUrl, MASCOTS } from "./mascots";
import { accentVars, chartBars, dayLabel, resolvePicture, type ProfileSettings, type ReadingItem } from "./profile";

export interface ProfileShape {
  username: string;
  image_url?: string;
  still_url?: string;
  banner_url?: string;
  joined?: number;
  color?: string | null;
  reading?: ReadingItem[];
  stats?: { completed?: number; chapters?: number; streak?: number; days_30?: number; genres?: string[] };
  activity?: { date: string; chapters: number; titles: string[] }[];
  collections?: { id: string; name: string; items: { id: string; title: string; total?: number }[] }[];
  badges?: BadgeField;
  featured?: string[] | null;
}

// What a view may do beyond drawing: open a series, find something to read.
export interface ViewHooks {
  catalog?: readonly CatalogSeries[];
  onOpenSeries?(id: string): void;
  onFind?(): void;
}

function coverOf(catalog: readonly CatalogSeries[] | undefined, id: string | undefined): string {
  if (!catalog || !id) return "";
  const s = catalog.find((x) => idOf(x) === id);
  return typeof s?.coverImage === "string" ? s.coverImage : "";
}

// A horizontal row with arrows that scroll by 85% of its width.
function SeriesRow({ children }: { children: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ left: true, right: true });
  const reduce = useReducedMotion();
  const measure = () => {
    const el = row.current;
    if (!el) return;
    const left = el.scrollLeft <= 2;
    const right = el.scrollLeft + el.clientWidth >= el.scrollWidth - 2;
    setEnds((e) => (e.left === left && e.right === right ? e : { left, right }));
  };
  useLayoutEffect(measure);
  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);
  const by = (sign: number) => row.current?.scrollBy({ left: sign * row.current.clientWidth * 0.85, behavior: reduce ? "auto" : "smooth" });
  return (
    <div className="pf-row-wrap">
      {!ends.left && (
        <button type="button" className="pf-arrow left" aria-label="Scroll left" onClick={() => by(-1)}>
          ‹
        </button>
      )}
      <div className="pf-row" ref={row} onScroll={measure}>
        {children}
      </div>
      {!ends.right && (
        <button type="button" className="pf-arrow right" aria-label="Scroll right" onClick={() => by(1)}>
          ›
        </button>
      )}
    </div>
  );
}

function SeriesTile({ item, hooks, edit, width }: { item: { id?: string; title: string; total?: number; read?: number }; hooks?: ViewHooks; edit: boolean; width: number }) {
  const cover = coverOf(hooks?.catalog, item.id);
  const read = item.read ?? 0;
  const body = (
    <>
      <div className="pf-cover">{cover ? <img src={cover} alt="" loading="lazy" /> : item.title}</div>
      <span>{item.title}</span>
      {read > 0 && (
        <small>
          Ch. {read}
          {item.total !== undefined ? ` / ${item.total}` : ""}
        </small>
      )}
      {read > 0 && !!item.total && item.total > 0 && (
        <span className="pf-progress">
          <span style={{ width: `${Math.min(100, Math.round((read / item.total) * 100))}%` }} />
        </span>
      )}
    </>
  );
  const open = hooks?.onOpenSeries && item.id && !edit ? hooks.onOpenSeries : undefined;
  return open ? (
    <button type="button" className="pf-tile" style={{ width }} onClick={() => open(item.id as string)}>
      {body}
    </button>
  ) : (
    <div className="pf-tile" style={{ width }}>
      {body}
    </div>
  );
}

export interface EditHooks {
  hidden: Set<string>;
  toggle(key: string): void;
  feature(ids: string[] | null): void;
}

// Reduced motion: the document's class (on html or body) or the system's wish.
function reducedNow(): boolean {
  if (document.documentElement.classList.contains("reduce-motion") || document.body?.classList.contains("reduce-motion")) return true;
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}
function onMotionChange(fn: () => void): () => void {
  let mq: MediaQueryList | null = null;
  try {
    mq = window.matchMedia("(prefers-reduced-motion: reduce)");
    mq.addEventListener?.("change", fn);
  } catch {
    mq = null;
  }
  const obs = new MutationObserver(fn);
  obs.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  if (document.body) obs.observe(document.body, { attributes: true, attributeFilter: ["class"] });
  return () => {
    mq?.removeEventListener?.("change", fn);
    obs.disconnect();
  };
}
export const useReducedMotion = () => useSyncExternalStore(onMotionChange, reducedNow);

export const isGifUrl = (url: string | undefined) => !!url && /\.gif(\?.*)?$/i.test(url);

export function Picture({ url, username, size, still }: { url?: string; username: string; size: number; still?: string }) {
  const reduce = useReducedMotion();
  const p = resolvePicture(reduce && isGifUrl(url) ? still || "" : url, username);
  const src = "mascot" in p ? mascotUrl(p.mascot) : p.url;
  return <img className="pf-picture" src={src} width={size} height={size} alt="" />;
}

export function Medal({ badge, size, locked }: { badge: Badge; size: number; locked?: boolean }) {
  const c = badgeColours(badge);
  const style = locked
    ? { width: size, height: size, background: "var(--card)", color: "var(--text-faint)", border: "1px solid var(--border)" }
    : { width: size, height: size, background: c.bg, color: c.fg, boxShadow: `inset 0 0 0 2px ${c.ring}` };
  return (
    <span className="pf-medal" style={style} aria-hidden="true">
      <svg width={size * 0.5} height={size * 0.5} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <path d="M12 3l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.4 6.8 19.1l1-5.8L3.5 9.2l5.9-.9z" />
      </svg>
    </span>
  );
}

function Section({ id, title, edit, extra, children }: { id: string; title: string; edit?: EditHooks; extra?: ReactNode; children: ReactNode }) {
  const hidden = edit?.hidden.has(id) ?? false;
  return (
    <section className={`pf-section${hidden ? " pf-hidden" : ""}`} aria-label={title}>
      <header>
        <h3>{title}</h3>
        {extra}
        {edit && (
          <>
            <span className="pf-state">{hidden ? "Hidden" : "Shown"}</span>
            <button type="button" role="switch" aria-checked={!hidden} className={`switch${hidden ? "" : " on"}`} aria-label={`${hidden ? "Show" : "Hide"} ${title}`} onClick={() => edit.toggle(id)}>
              <span className="switch-knob" />
            </button>
          </>
        )}
      </header>
      {children}
    </section>
  );
}

function BadgesSection({ profile, edit, owner, figures }: { profile: ProfileShape; edit?: EditHooks; owner: boolean; figures?: ProgressFigures }) {
  const earned = earnedBadges(profile.badges);
  const left = toEarn(profile.badges);
  const featured = featuredBadges(profile.featured, profile.badges).map((b) => b.id);
  const [open, setOpen] = useState(earned.length === 0);
  if (!profile.badges || (!earned.length && !edit && !owner)) return null;
  const mine = owner || !!edit;
  const extra = <span className="pf-count">{mine ? badgeCount(profile.badges) : earned.length || ""}</span>;
  const date = (at: number) => new Date(at).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
  const when = (b: Badge & { at: number }) => (b.at > 0 ? `${b.given ? "Given" : "Earned"} ${date(b.at)}` : "");
  return (
    <Section id="badges" title="Badges" edit={edit} extra={extra}>
      {!earned.length && <p className="pf-empty">{mine ? "No badges yet. Earn them by reading, adding to the catalog and supporting Varnel." : "No badges yet."}</p>}
      {!!earned.length && !edit && (
        <div className="pf-badge-grid">
          {earned.map((b) => (
            <div key={b.id} className="pf-badge-tile" title={`${b.name}\n${b.how}${b.at > 0 ? ` · ${when(b)}` : ""}`}>
              <Medal badge={b} size={48} />
              <span>{b.name}</span>
            </div>
          ))}
        </div>
      )}
      {!!earned.length && edit && (
        <ul className="pf-badge-rows">
          {earned.map((b) => {
            const on = featured.includes(b.id);
            const full = !on && featured.length >= FEATURED_LIMIT;
            return (
              <li key={b.id}>
                <Medal badge={b} size={44} />
                <div>
                  <strong>{b.name}</strong>
                  <div>{b.how}</div>
                  {b.at > 0 && <small>{when(b)}</small>}
                </div>
                <button
                  type="button"
                  className="pf-star"
                  aria-pressed={on}
                  disabled={full}
                  aria-label={on ? `Stop featuring ${b.name}` : `Feature ${b.name} next to your name`}
                  title={on ? "Featured next to your name" : full ? `You can feature ${FEATURED_LIMIT}. Unfeature one first.` : "Feature next to your name"}
                  onClick={() => edit.feature(toggleFeatured(profile.featured, profile.badges, b.id))}
                >
                  {on ? "★" : "☆"}
                </button>
              </li>
            );
          })}
          <li className="pf-note">
            {profile.featured == null ? `Your top ${FEATURED_LIMIT} show next to your name. Star the ones you'd rather show.` : `Star up to ${FEATURED_LIMIT} to show them next to your name.`}
            {profile.featured != null && (
              <button type="button" className="link" onClick={() => edit.feature(null)}>
                Pick them for me
              </button>
            )}
          </li>
        </ul>
      )}
      {mine && !!left.length && (
        <>
          {!edit && (
            <button type="button" className="link" onClick={() => setOpen((o) => !o)}>
              {open ? "Hide the badges to earn" : `See the ${left.length} badges you can still earn`}
            </button>
          )}
          {(open || edit) && (
            <div className="pf-to-earn">
              <h4>Still to earn · {left.length}</h4>
              {left.map((b) => {
                const p = figures ? badgeProgress(b.id, figures) : null;
                return (
                  <div key={b.id} className="pf-earn-row">
                    <Medal badge={b} size={36} locked />
                    <div>
                      <strong>{b.name}</strong>
                      <div>{b.how}</div>
                      {p && (
                        <div className="pf-bar" role="progressbar" aria-label={`${b.name} progress`} aria-valuenow={Math.min(p.value, p.target)} aria-valuemax={p.target}>
                          <span style={{ width: `${Math.max(0, Math.min(100, (p.value / p.target) * 100))}%` }} />
                          <small>{progressText(p)}</small>
                        </div>
                      )}
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </>
      )}
    </Section>
  );
}

function ActivitySection({ activity, edit, compact }: { activity: NonNullable<ProfileShape["activity"]>; edit?: EditHooks; compact: boolean }) {
  const now = Date.now();
  const bars = chartBars(activity, now);
  const sum = bars.reduce((n, b) => n + b.chapters, 0);
  return (
    <Section id="activity" title="Last 30 days" edit={edit}>
      <div className="pf-chart" role="img" aria-label={`Chapters read per day over the last 30 days: ${sum} in total`} style={{ height: compact ? 64 : 88 }}>
        {bars.map((b) => (
          <span
            key={b.date}
            className={b.chapters ? "" : "none"}
            title={`${dayLabel(b.date, now)} · ${b.chapters} ${b.chapters === 1 ? "chapter" : "chapters"}`}
            style={{ height: b.height, opacity: b.opacity }}
          />
        ))}
      </div>
      <div className="pf-chart-ends">
        <span>30 days ago</span>
        <span>Today</span>
      </div>
      {activity.length ? (
        <ul className="pf-days">
          {activity.slice(0, 6).map((d) => (
            <li key={d.date}>
              <span>{dayLabel(d.date, now)}</span>
              <span>{d.titles.length ? d.titles.join(", ") : "—"}</span>
              <span>{d.chapters} ch</span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="pf-empty">No reading in the last 30 days.</p>
      )}
    </Section>
  );
}

export function ProfileView({
  profile,
  edit,
  owner = false,
  figures,
  nameSlot,
  actions,
  social,
  onPicture,
  hooks,
  compact = false,
  bannerSlot,
}: {
  profile: ProfileShape;
  edit?: EditHooks;
  owner?: boolean;
  figures?: ProgressFigures;
  nameSlot?: ReactNode;
  actions?: ReactNode;
  social?: ReactNode;
  onPicture?: () => void;
  hooks?: ViewHooks;
  compact?: boolean;
  bannerSlot?: ReactNode;
}) {
  const tileWidth = compact ? 92 : 118;
  const reduce = useReducedMotion();
  // a GIF banner is not drawn under reduced motion
  const banner = profile.banner_url && !(reduce && isGifUrl(profile.banner_url)) ? profile.banner_url : "";
  const vars = accentVars(profile.color ?? null);
  const hideBadges = edit?.hidden.has("badges") ?? false;
  const featured = hideBadges ? [] : featuredBadges(profile.featured, profile.badges);
  const nothing = !edit && !profile.reading?.length && !profile.activity?.length && !profile.stats && !profile.collections?.length && !earnedBadges(profile.badges).length;
  return (
    <div className={`pf-view${compact ? " compact" : ""}`} style={vars as React.CSSProperties}>
      <div
        className={`pf-banner${banner ? " has" : ""}${profile.color ? " own" : ""}`}
        style={banner ? { backgroundImage: `url("${banner.replace(/["\\]/g, "")}")` } : undefined}
      >
        {bannerSlot}
      </div>
      <div className="pf-head">
        <div className="pf-picture-wrap">
          <Picture url={profile.image_url} still={profile.still_url} username={profile.username} size={compact ? 84 : 112} />
          {onPicture && <button type="button" className="pf-picture-button" aria-label="Change picture" title="Change picture: a photo or a mascot" onClick={onPicture} />}
        </div>
        <div className="pf-name">
          {nameSlot ?? <h2>{profile.username || "Reader"}</h2>}
          {!!profile.joined && profile.joined > 0 && <div className="pf-sub">On Varnel since {new Date(profile.joined).toLocaleDateString(undefined, { month: "long", year: "numeric" })}</div>}
          {!!featured.length && (
            <div className="pf-featured">
              {featured.map((b) => (
                <span key={b.id} className="pf-chip" style={{ color: badgeColours(b).text }} title={`${b.name}: ${b.how}`}>
                  <Medal badge={b} size={20} />
                  {b.name}
                </span>
              ))}
            </div>
          )}
          {social}
          {actions}
        </div>
      </div>
      {profile.reading && (
        <Section id="reading" title="Reading now" edit={edit}>
          {profile.reading.length ? (
            <SeriesRow>
              {profile.reading.map((r, i) => (
                <SeriesTile key={`${r.id ?? r.title}-${i}`} item={r} hooks={hooks} edit={!!edit} width={tileWidth} />
              ))}
            </SeriesRow>
          ) : (
            <p className="pf-empty">
              Nothing in progress right now.{" "}
              {hooks?.onFind && !edit && (
                <button type="button" className="link" onClick={hooks.onFind}>
                  Find something to read
                </button>
              )}
            </p>
          )}
        </Section>
      )}
      {profile.stats && (
        <Section id="stats" title="Stats" edit={edit}>
          <div className="pf-stats">
            <div>
              <b>{(profile.stats.streak ?? 0).toLocaleString()}</b> {profile.stats.streak === 1 ? "day in a row" : "days in a row"}
            </div>
            <div>
              <b>{(profile.stats.chapters ?? 0).toLocaleString()}</b> chapters read
            </div>
            <div>
              <b>{(profile.stats.completed ?? 0).toLocaleString()}</b> series finished
            </div>
            <div>
              <b>{(profile.stats.days_30 ?? 0).toLocaleString()}</b> days read this month
            </div>
          </div>
          {!!profile.stats.genres?.length && (
            <div className="pf-genres">
              <span>Into</span>
              {profile.stats.genres.map((g) => (
                <span key={g} className="pf-chip">
                  {g}
                </span>
              ))}
            </div>
          )}
        </Section>
      )}
      <BadgesSection profile={profile} edit={edit} owner={owner} figures={figures} />
      {profile.activity && <ActivitySection activity={profile.activity} edit={edit} compact={compact} />}
      {profile.collections?.map((c) => (
        <Section key={c.id} id={`col:${c.id}`} title={c.name} edit={edit} extra={<span className="pf-count">{c.items.length}</span>}>
          {c.items.length ? (
            <SeriesRow>
              {c.items.map((it) => (
                <SeriesTile key={it.id} item={it} hooks={hooks} edit={!!edit} width={tileWidth} />
              ))}
            </SeriesRow>
          ) : (
            <p className="pf-empty">This collection is empty.</p>
          )}
        </Section>
      ))}
      {nothing && <p className="pf-empty">Nothing shared yet.</p>}
    </div>
  );
}

export { MASCOTS };
export type { ProfileSettings };
