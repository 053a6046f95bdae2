// The Settings screen: grouped navigation on the left, the selected group's
// cards on the right, with sub-links that follow the scroll position.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { freshWhenShown } from "../components/fresh";
import { NewPill } from "../components/NewPill";
import { useShell, type ScreenProps } from "../model/context";
import { registry } from "../model/registry";
import { reducedMotion } from "../theme";
import { BackdropCard } from "./BackdropCard";
import { ControllerCard } from "./ControllerCard";
import { DataCard, LibraryCard, ReaderCard, ShortcutsCard, SystemCard, UpdatesCard } from "./cards";
import { platform } from "../model/keys";
import { availableGroups, CARD_FEATURES, groupOf, trackedCard } from "./nav";
import { AccessibilityCard, AppearanceCard, FontCard } from "./ThemeCards";
import "./settings.css";

// Cards by anchor: the screen's own, and those other features registered.
export const settingsCards: Record<string, ComponentType> = {
  ...registry.get("settingsCards"),
  appearance: AppearanceCard,
  font: FontCard,
  background: BackdropCard,
  accessibility: AccessibilityCard,
  reader: ReaderCard,
  controller: ControllerCard,
  shortcuts: () => <ShortcutsCard mac={platform() === "mac"} />,
  library: LibraryCard,
  system: SystemCard,
  updates: UpdatesCard,
  data: DataCard,
};

export default function SettingsScreen(_: ScreenProps) {
  const shell = useShell();
  const groups = useMemo(() => availableGroups((a) => a in settingsCards), []);
  const initial = (shell.settingsSection && groupOf(groups, shell.settingsSection)) || groups[0];
  const [group, setGroup] = useState(initial.id);
  const [current, setCurrent] = useState(shell.settingsSection && groupOf(groups, shell.settingsSection) ? shell.settingsSection : initial.cards[0].anchor);
  const scroller = useRef<HTMLDivElement>(null);
  const ignoreUntil = useRef(0);
  const cards = groups.find((g) => g.id === group)?.cards ?? [];
  // Cards with features the user had not seen when the screen opened.
  const [fresh] = useState(() => new Set(Object.keys(CARD_FEATURES).filter((a) => CARD_FEATURES[a].some(freshWhenShown))));

  const flash = (anchor: string) => {
    const el = document.getElementById(`settings-${anchor}`);
    if (!el) return;
    el.classList.add("settings-flash");
    setTimeout(() => el.classList.remove("settings-flash"), 1600);
  };

  const goToCard = useCallback((anchor: string, smooth: boolean) => {
    document.getElementById(`settings-${anchor}`)?.scrollIntoView({ behavior: smooth && !reducedMotion() ? "smooth" : "auto", block: "start" });
    setCurrent(anchor);
    ignoreUntil.current = Date.now() + 900;
    flash(anchor);
  }, []);

  // Opened at a given card: select its group and bring the card into view.
  useLayoutEffect(() => {
    const s = shell.settingsSection;
    if (!s) return;
    const g = groupOf(groups, s);
    if (!g) return;
    setGroup(g.id);
    requestAnimationFrame(() => goToCard(s, false));
  }, [shell.settingsSection, groups, goToCard]);

  const onScroll = () => {
    const box = scroller.current;
    if (!box || Date.now() < ignoreUntil.current) return;
    const top = box.getBoundingClientRect().top;
    const tops = cards.map((k) => ({ anchor: k.anchor, top: document.getElementById(`settings-${k.anchor}`)?.getBoundingClientRect().top ?? Infinity }));
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
    const next = trackedCard(tops, top, atEnd);
    if (next) setCurrent(next);
  };

  const selectGroup = (id: string) => {
    const g = groups.find((x) => x.id === id);
    if (!g) return;
    setGroup(id);
    setCurrent(g.cards[0].anchor);
    ignoreUntil.current = Date.now() + 300;
    scroller.current?.scrollTo({ top: 0 });
  };

  useEffect(() => {
    scroller.current?.scrollTo({ top: 0 });
  }, []);

  return (
    <div className="settings" ref={scroller} onScroll={onScroll}>
      <header className="settings-head">
        <h1>Settings</h1>
        <p className="settings-sub">Everything is stored locally on this device.</p>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings sections">
          {groups.map((g) => (
            <div key={g.id} className="settings-group">
              <button type="button" className={`settings-group-btn${g.id === group ? " on" : ""}`} aria-current={g.id === group ? "true" : undefined} onClick={() => selectGroup(g.id)}>
                {g.label}
                {g.id !== group && g.cards.some((k) => fresh.has(k.anchor)) && <NewPill feature="" show />}
              </button>
              {g.id === group && g.cards.length > 1 && (
                <div className="settings-sublinks">
                  {g.cards.map((k) => (
                    <button
                      key={k.anchor}
                      type="button"
                      className={`settings-sublink${k.anchor === current ? " on" : ""}`}
                      aria-current={k.anchor === current ? "location" : undefined}
                      onClick={() => goToCard(k.anchor, true)}
                    >
                      {k.label}
                      {fresh.has(k.anchor) && <span className="new-pill-dot" role="img" aria-label="New" />}
                    </button>
                  ))}
                </div>
              )}
            </div>
          ))}
        </nav>
        <div className="settings-cards">
          {cards.map((k) => {
            const C = settingsCards[k.anchor];
            return <C key={k.anchor} />;
          })}
          <p className="settings-foot">varnel desktop · v{shell.appVersion}</p>
        </div>
      </div>
    </div>
  );
}
