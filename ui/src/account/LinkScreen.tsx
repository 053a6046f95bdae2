// The link screen: a code from the account service, approved in the
// system browser, polled until the desktop is linked.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PushToast } from "../model/notices";
import { reachText } from "../platform/errors";
import { isErrorStatus, type DesktopLink } from "./logic";
import { loginPageUrl, openExternal } from "./links";
import { pollDesktopLink, startDesktopLink } from "./state";

export const POLL_MS = 2500;
const WAITING = "Waiting for approval in browser…";
const CREATING = "Creating link code…";
const errText = (e: unknown) => reachText(e, "Varnel");

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    try {
      field.select();
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      field.remove();
    }
  }
}

export function LinkScreen({ onClose, push }: { onClose(): void; push: PushToast }) {
  const [link, setLink] = useState<DesktopLink | null>(null);
  const [status, setStatus] = useState(CREATING);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const live = useRef(true);
  const opened = useRef(false);
  const linked = useRef(false);
  const signup = useRef(false);
  // Closed by the reader: later answers show nothing. (Signing in closes the
  // layer too, and the approval that did it still thanks the reader.)
  const dismissed = useRef(false);

  const poll = useCallback((l: DesktopLink | null) => {
    if (!l) return;
    void pollDesktopLink(l).then(
      (a) => {
        if (dismissed.current) return;
        if (a?.status === "pending") {
          if (live.current) setStatus(WAITING);
        } else if (a?.status === "approved" && !linked.current) {
          linked.current = true;
          onClose();
          push(
            signup.current
              ? "Thanks for creating your account! Your reading progress and follows now sync across your devices. 🎉"
              : "Account linked — your reading progress and follows now sync across your devices. 🎉",
            "success",
            7000,
          );
        }
      },
      (e) => live.current && setStatus(errText(e)),
    );
  }, [onClose, push]);

  const create = useCallback(async () => {
    setBusy(true);
    setStatus(CREATING);
    try {
      const l = await startDesktopLink();
      if (!live.current) return;
      setLink(l);
      setStatus(WAITING);
      if (!opened.current && l.code) {
        opened.current = true;
        openExternal(await loginPageUrl({ code: l.code }));
      }
    } catch (e) {
      if (live.current) setStatus(errText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void create();
    return () => {
      live.current = false;
    };
  }, [create]);

  useEffect(() => {
    if (!link?.code || !link.secret) return;
    poll(link);
    const t = setInterval(() => poll(link), POLL_MS);
    return () => clearInterval(t);
  }, [link, poll]);

  const copy = async () => {
    if (!link?.code) return;
    if (await copyText(link.code)) {
      setCopied(true);
      setTimeout(() => live.current && setCopied(false), 1600);
    }
  };
  const openSite = async (asSignup: boolean) => {
    if (!link?.code) return;
    if (asSignup) signup.current = true;
    openExternal(await loginPageUrl(asSignup ? { signup: true } : { code: link.code }));
    poll(link);
  };

  const none = !link?.code;
  return (
    <div className="link-layer" role="dialog" aria-modal="true" aria-label="Link this desktop app">
      <button
        type="button"
        className="link-close btn small"
        onClick={() => {
          dismissed.current = true;
          onClose();
        }}
      >
        Close ✕
      </button>
      <div className="link-cols">
        <div className="link-intro">
          <div className="link-brand">
            <span className="link-mark" aria-hidden="true">◆</span> varnel desktop <span className="link-beta">beta</span>
            <div className="link-tag">Local manga manager</div>
          </div>
          <h1>Link this desktop app.</h1>
          <p>
            Copy the code, open the account web site and paste it there to connect your account. Linking syncs your reading progress and follows across
            your devices.
          </p>
          <p>New to varnel? You can create a free account on that page first, then paste the code to link it here.</p>
        </div>
        <div className="link-card">
          <div className="link-caption">Desktop link code</div>
          {link?.code ? (
            <button type="button" className="link-code" title="Click to copy" onClick={() => void copy()}>
              {link.code}
            </button>
          ) : (
            // no code yet, or none could be had: the box stays, empty after a failure
            <div className="link-code none" aria-hidden="true">
              {busy ? "…" : ""}
            </div>
          )}
          <div className="link-actions">
            <button type="button" className="btn" disabled={none} onClick={() => void copy()}>
              {copied ? "✓ Code copied" : "Copy code"}
            </button>
            <button type="button" className="btn primary" disabled={none} onClick={() => void openSite(false)}>
              Link account
            </button>
            <button type="button" className="btn" disabled={none} onClick={() => void openSite(true)}>
              Create a free account
            </button>
            <button type="button" className="btn" onClick={() => !busy && void create()} aria-disabled={busy}>
              {busy ? "Creating…" : "Generate new code"}
            </button>
          </div>
          <p className={`link-status${isErrorStatus(status) ? " error" : ""}`} role="status">
            {status}
          </p>
          <p className="link-foot">The code expires in 10 minutes. Keep this window open while linking.</p>
        </div>
      </div>
    </div>
  );
}
