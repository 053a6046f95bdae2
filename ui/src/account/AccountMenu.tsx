// The account button at the foot of the sidebar and its menu.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { initialOf } from "./logic";
import { manageOpener } from "./links";
import { manageAccount, signOut, useAccount } from "./state";
import { signInLayer } from "./install";

export interface AccountButtonProps {
  expanded: boolean;
  goAccountSettings(): void;
  goProfile?(): void;
  goRankings?(): void;
}

function SignInIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
      <path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4" />
      <path d="M10 17l5-5-5-5" />
      <path d="M15 12H3" />
    </svg>
  );
}

export function AccountButton({ expanded, goAccountSettings, goProfile, goRankings }: AccountButtonProps) {
  const { user } = useAccount();
  const [open, setOpen] = useState(false);
  // The menu stands beside the button, outside the sidebar's scrolling.
  const [at, setAt] = useState<{ left: number; bottom: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus({ preventScroll: true });
    const down = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    document.addEventListener("pointerdown", down);
    return () => document.removeEventListener("pointerdown", down);
  }, [open]);

  if (!user) {
    return (
      <button type="button" className="rail-item account-button" title="Sign in" onClick={() => signInLayer.open()}>
        <span className="rail-icon" aria-hidden="true">
          <SignInIcon />
        </span>
        {expanded && <span className="rail-label">Sign in</span>}
      </button>
    );
  }

  const choose = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  const onKey = (e: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const i = items.indexOf(document.activeElement as HTMLElement);
    const go = (n: number) => {
      e.preventDefault();
      items[(n + items.length) % items.length]?.focus();
    };
    if (e.key === "Escape") {
      e.preventDefault();
      setOpen(false);
      button.current?.focus();
    } else if (e.key === "ArrowDown") go(i + 1);
    else if (e.key === "ArrowUp") go(i - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(items.length - 1);
  };
  const label = user.name || user.email || "Varnel account";
  return (
    <div className="account-foot">
      <button
        ref={button}
        type="button"
        className="rail-item account-button"
        title="Account"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          const r = button.current?.getBoundingClientRect();
          const side = button.current?.closest("nav")?.getBoundingClientRect().right ?? r?.right ?? 0;
          if (r) setAt({ left: side + 8, bottom: window.innerHeight - r.bottom });
          setOpen((o) => !o);
        }}
      >
        <span className="rail-icon account-avatar" aria-hidden="true">
          {initialOf(user)}
        </span>
        {expanded && <span className="rail-label">{label}</span>}
      </button>
      {open && (
        <div ref={menu} className="account-menu" role="menu" aria-label="Account" onKeyDown={onKey} style={at ?? undefined}>
          <div className="account-menu-head">
            <span className="account-avatar big" aria-hidden="true">
              {initialOf(user)}
            </span>
            <div>
              <div className="account-menu-name">{user.name || "Varnel account"}</div>
              {user.email && <div className="account-menu-sub">{user.email}</div>}
            </div>
          </div>
          {goProfile && (
            <button type="button" role="menuitem" onClick={choose(goProfile)}>
              Profile
            </button>
          )}
          {goRankings && (
            <button type="button" role="menuitem" onClick={choose(goRankings)}>
              Rankings
            </button>
          )}
          <button type="button" role="menuitem" onClick={choose(goAccountSettings)}>
            Account settings
          </button>
          <button type="button" role="menuitem" onClick={choose(() => !manageAccount(manageOpener) && goAccountSettings())}>
            Manage account
          </button>
          <div className="account-menu-sep" role="separator" />
          <button type="button" role="menuitem" className="danger" onClick={choose(() => void signOut())}>
            Sign out
          </button>
        </div>
      )}
    </div>
  );
}
