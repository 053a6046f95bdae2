// The OPDS card of the settings screen: sharing and remote access, the
// port and credentials, the addresses to give a reader app, the pairing
// code (drawn only on request) and the connected devices.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Card, Row, Switch } from "../components/controls";
import { useFlash } from "../components/flash";
import { libraryRoots } from "../library";
import { accountToken } from "../model/account";
import { errorText } from "../platform";
import {
  connectedDevices,
  pairingCode,
  remoteStatus,
  sharingStatus,
  startRemote,
  startSharing,
  stopRemote,
  stopSharing,
  TUNNEL_STOPPED,
  type ClientInfo,
  type TunnelStatus,
} from "./api";
import {
  deviceLines,
  effectiveMode,
  pairingAddress,
  pairingPayload,
  parsePort,
  prepareQrSvg,
  remotePossible,
  siteName,
  type QrMode,
} from "./logic";
import { addresses, DEFAULTS, loadOpdsSettings, saveOpdsSettings, type OpdsSettings } from "./settings";
import "./sharing.css";

const POLL_MS = 4000;
const MESSAGE_MS = 3600;
const COPIED_MS = 1600;
const MODES: [QrMode, string][] = [
  ["lan", "Same Wi-Fi"],
  ["remote", "Remote"],
];

export function SharingCard() {
  const [s, setS] = useState<OpdsSettings>(DEFAULTS);
  const sRef = useRef(s);
  sRef.current = s;
  const [running, setRunningState] = useState(false);
  const runningRef = useRef(false);
  const setRunning = (v: boolean) => {
    runningRef.current = v;
    setRunningState(v);
  };
  const [urls, setUrls] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [msg, flash] = useFlash(MESSAGE_MS);
  const [copied, setCopied] = useState<string | null>(null);
  const [tunnel, setTunnel] = useState<TunnelStatus>(TUNNEL_STOPPED);
  const [devices, setDevices] = useState<ClientInfo[]>([]);
  const [picked, setPicked] = useState<QrMode>("lan");
  const [token, setToken] = useState("");
  const [showCode, setShowCode] = useState(false);
  const [svg, setSvg] = useState("");
  const [now, setNow] = useState(() => Date.now() / 1000);
  const [portText, setPortText] = useState(String(DEFAULTS.port));

  const show = (next: OpdsSettings) => {
    sRef.current = next;
    setS(next);
  };
  const save = async (next: OpdsSettings, change: Partial<OpdsSettings>) => {
    show(next);
    const keyring = await saveOpdsSettings(change);
    if (keyring !== undefined && keyring !== sRef.current.keyring) show({ ...sRef.current, keyring });
  };

  useEffect(() => {
    let live = true;
    void (async () => {
      const loaded = await loadOpdsSettings();
      if (!live) return;
      show(loaded);
      setPortText(String(loaded.port));
      try {
        const st = await sharingStatus();
        if (live && st.running) {
          setRunning(true);
          setUrls(st.urls);
        }
      } catch {
        // shown as stopped
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const remoteOptions = (v: OpdsSettings) => ({
    token: accountToken,
    relayUrl: addresses.relay(),
    port: v.port,
    username: v.user,
    password: v.password,
  });

  // "Enable sharing", and any save of the port or credentials while running.
  const sharingChanged = async (change: Partial<OpdsSettings>) => {
    const next = { ...sRef.current, ...change };
    if (next.enabled && !next.password) {
      await save({ ...next, enabled: false }, { ...change, enabled: false });
      if (runningRef.current) {
        await stopRemote().catch(() => {});
        await stopSharing().catch(() => {});
      }
      setRunning(false);
      setUrls([]);
      flash("Set a password to share on your network.");
      return;
    }
    await save(next, { ...change, enabled: next.enabled });
    setBusy(true);
    if (next.enabled) {
      flash(null);
      try {
        const st = await startSharing({ roots: libraryRoots(), port: next.port, username: next.user, password: next.password });
        setRunning(true);
        setUrls(st.urls);
        flash(`Sharing on — port ${st.port}.`);
        if (next.remote) {
          try {
            setTunnel(await startRemote(remoteOptions(next)));
          } catch (e) {
            flash(errorText(e));
          }
        } else {
          await stopRemote().catch(() => {});
        }
      } catch (e) {
        await save({ ...sRef.current, enabled: false }, { enabled: false });
        setRunning(false);
        setUrls([]);
        flash(errorText(e));
      }
      setBusy(false);
    } else {
      await stopRemote().catch(() => {});
      await stopSharing().catch(() => {});
      setRunning(false);
      setUrls([]);
      setBusy(false);
      flash("Sharing off.");
    }
  };

  const remoteChanged = async (on: boolean) => {
    const next = { ...sRef.current, remote: on };
    await save(next, { remote: on });
    if (!runningRef.current) return;
    try {
      if (on) {
        setTunnel(await startRemote(remoteOptions(next)));
        flash("Remote access on.");
      } else {
        await stopRemote();
        setTunnel(TUNNEL_STOPPED);
        flash("Remote access off.");
      }
    } catch (e) {
      await save({ ...sRef.current, remote: false }, { remote: false });
      flash(errorText(e));
    }
  };

  // Leaving a field saves it, and restarts a running server.
  const fieldLeft = async (change: Partial<OpdsSettings>) => {
    if (runningRef.current) await sharingChanged(change);
    else await save({ ...sRef.current, ...change }, change);
  };

  // Polls while the server runs.
  useEffect(() => {
    if (!running) {
      setDevices([]);
      return;
    }
    let live = true;
    const poll = () =>
      void connectedDevices().then((list) => {
        if (live) {
          setDevices(list);
          setNow(Date.now() / 1000);
        }
      });
    poll();
    const id = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [running]);

  useEffect(() => {
    if (!(running && s.remote)) {
      setTunnel(TUNNEL_STOPPED);
      return;
    }
    let live = true;
    const poll = () =>
      void remoteStatus()
        .then((t) => live && setTunnel(t))
        .catch(() => {});
    poll();
    const id = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [running, s.remote]);

  const tunnelUp = s.remote && tunnel.connected;
  useEffect(() => {
    if (!tunnelUp) {
      setToken("");
      return;
    }
    let live = true;
    void accountToken()
      .then((t) => live && setToken(t))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [tunnelUp]);

  const possible = remotePossible(s.remote, tunnel, token);
  const mode = effectiveMode(picked, possible);
  const payload = useMemo(
    () =>
      running
        ? pairingPayload({ mode, token, address: pairingAddress(urls), user: s.user, password: s.password, pairUrl: addresses.pairing() })
        : null,
    [running, mode, token, urls, s.user, s.password],
  );

  // The code carries the password or the token: drawn only when asked for,
  // and hidden again whenever what it carries changes.
  useEffect(() => {
    setShowCode(false);
    setSvg("");
  }, [payload]);
  useEffect(() => {
    if (!showCode || !payload) {
      setSvg("");
      return;
    }
    let live = true;
    void pairingCode(payload).then((text) => live && setSvg(text ? prepareQrSvg(text) : ""));
    return () => {
      live = false;
    };
  }, [showCode, payload]);

  const copyTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);
  const copy = useCallback((url: string) => {
    void navigator.clipboard?.writeText(url).catch(() => {});
    setCopied(url);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
  }, []);

  return (
    <Card
      anchor="sharing"
      title="OPDS"
      hint="Serve your organized library over your local network so OPDS reader apps — Panels, Chunky, KOReader, Paperback, Mihon, Librera — can browse and download your volumes."
    >
      <Row label="Enable sharing">
        <Switch on={s.enabled} label="Enable sharing" disabled={busy} onChange={(v) => void sharingChanged({ enabled: v })} />
      </Row>
      <Row
        label="Remote access"
        note={
          <>
            Reach this library from anywhere through {siteName(addresses.pairing())} — no Wi-Fi or open port needed. The varnel
            mobile app connects with your account.
            {s.remote && running && (
              <>
                {" "}
                {tunnel.connected ? <span className="opds-connected">Connected ✓</span> : <span className="opds-connecting">Connecting…</span>}
              </>
            )}
          </>
        }
      >
        <Switch on={s.remote} label="Remote access" disabled={busy} onChange={(v) => void remoteChanged(v)} />
      </Row>
      <Row label="Port">
        <input
          className="code opds-port"
          type="number"
          min={1024}
          max={65535}
          aria-label="Port"
          value={portText}
          onChange={(e) => setPortText(e.target.value)}
          onBlur={() => {
            const port = parsePort(portText);
            setPortText(String(port));
            void fieldLeft({ port });
          }}
        />
      </Row>
      <Row
        label="Password (required)"
        note={
          <>
            {!s.keyring && <span className="opds-session-note">No system keyring answered, so the password is kept for this run only.</span>}
            {!s.password && (
              <span className="opds-warning">
                Sharing to your network exposes your library to every device on the same Wi-Fi. Set a password to turn it on.
              </span>
            )}
          </>
        }
      >
        <div className="opds-credentials">
          <input
            className="code name"
            placeholder="user"
            aria-label="User name"
            value={s.user}
            autoComplete="off"
            onChange={(e) => show({ ...sRef.current, user: e.target.value })}
            onBlur={() => void fieldLeft({ user: sRef.current.user })}
          />
          <input
            className={`code name${s.password ? "" : " opds-empty"}`}
            type="password"
            placeholder="password"
            aria-label="Password"
            value={s.password}
            autoComplete="new-password"
            onChange={(e) => show({ ...sRef.current, password: e.target.value })}
            onBlur={() => void fieldLeft({ password: sRef.current.password })}
          />
        </div>
      </Row>
      {running && urls.length > 0 && (
        <div className="opds-addresses">
          <div className="opds-address-list">
            <p className="settings-label">Point your reader app at:</p>
            {urls.map((u) => (
              <div key={u} className="opds-address">
                <code>{u}</code>
                <button type="button" className="btn" onClick={() => copy(u)}>
                  {copied === u ? "Copied" : "Copy"}
                </button>
              </div>
            ))}
          </div>
          {payload && (
            <div className="opds-pairing">
              {showCode ? (
                <>
                  <div className="opds-qr" data-testid="opds-qr" dangerouslySetInnerHTML={{ __html: svg }} />
                  <p className="settings-note">{mode === "remote" ? "scan to pair over the internet" : "scan in the varnel app"}</p>
                  {possible && (
                    <div className="opds-modes">
                      {MODES.map(([m, label]) => (
                        <button key={m} type="button" className={`btn${mode === m ? " on" : ""}`} onClick={() => setPicked(m)}>
                          {label}
                        </button>
                      ))}
                    </div>
                  )}
                  <button type="button" className="btn" onClick={() => setShowCode(false)}>
                    Hide pairing code
                  </button>
                </>
              ) : (
                <button type="button" className="btn" onClick={() => setShowCode(true)}>
                  Show pairing code
                </button>
              )}
            </div>
          )}
          <p className="settings-note opds-linux-hint">
            Only series with packed volume files (.cbz / .cbr / .epub / .pdf) are shared. Your firewall may need to allow incoming
            connections on this port.
          </p>
        </div>
      )}
      {running && devices.length > 0 && (
        <div className="opds-devices">
          <p className="settings-label">Connected devices · {devices.length}</p>
          {devices.map((d) => {
            const [first, second] = deviceLines(d, now);
            return (
              <div key={`${d.ip}|${d.name}`} className="opds-device">
                <span className="opds-dot" />
                <div>
                  <div>{first}</div>
                  <div className="settings-note">{second}</div>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {busy && <p className="settings-note">Working…</p>}
      {msg && <p className="settings-note settings-msg opds-message">{msg}</p>}
    </Card>
  );
}
