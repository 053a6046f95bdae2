// The OPDS and relay-agent client, and the password's keyring commands.
// Without a backend (a plain browser) they do nothing but answer the
// stopped shapes, or fail where a start was asked for.
import type { OpdsStatus, TunnelStatus, ClientInfo, KeptPassword } from "../model/wire";
import { hasBackend, invoke } from "../platform";

export type { ClientInfo, KeptPassword, OpdsStatus, TunnelStatus };

export const STOPPED: OpdsStatus = { running: false, port: 0, auth: false, urls: [] };
export const TUNNEL_STOPPED: TunnelStatus = { running: false, connected: false };

export async function startSharing(o: { roots: string[]; port: number; username?: string; password?: string }): Promise<OpdsStatus> {
  if (!hasBackend()) throw new Error("OPDS sharing is desktop-only");
  if (o.roots.length === 0) throw new Error("Add a library folder first");
  return invoke("opds_start", {
    roots: o.roots,
    port: o.port || 4568,
    username: o.username ?? "",
    password: o.password ?? "",
    bind: "lan",
  });
}

export async function stopSharing(): Promise<OpdsStatus> {
  return hasBackend() ? invoke("opds_stop") : STOPPED;
}

export async function sharingStatus(): Promise<OpdsStatus> {
  return hasBackend() ? invoke("opds_status") : STOPPED;
}

export async function connectedDevices(): Promise<ClientInfo[]> {
  if (!hasBackend()) return [];
  try {
    return await invoke("opds_clients");
  } catch {
    return [];
  }
}

// The SVG text of the pairing code; empty when it cannot be drawn.
export async function pairingCode(payload: string): Promise<string> {
  if (!hasBackend()) return "";
  try {
    return await invoke("opds_qr", { url: payload });
  } catch {
    return "";
  }
}

export async function startRemote(o: {
  token: () => Promise<string>;
  relayUrl: string;
  port: number;
  username?: string;
  password?: string;
}): Promise<TunnelStatus> {
  if (!hasBackend()) throw new Error("Remote access is desktop-only");
  const token = await o.token();
  if (!token) throw new Error("Sign in to enable remote access.");
  return invoke("opds_tunnel_start", {
    token,
    relayUrl: o.relayUrl,
    localPort: o.port || 4568,
    username: o.username ?? "",
    password: o.password ?? "",
  });
}

export async function stopRemote(): Promise<TunnelStatus> {
  return hasBackend() ? invoke("opds_tunnel_stop") : TUNNEL_STOPPED;
}

export async function remoteStatus(): Promise<TunnelStatus> {
  return hasBackend() ? invoke("opds_tunnel_status") : TUNNEL_STOPPED;
}

export async function keptPassword(): Promise<KeptPassword> {
  return hasBackend() ? invoke("opds_password_get") : { password: "", keyring: false };
}

// Where the password is kept now: true for the system keyring.
export async function keepPassword(password: string): Promise<boolean> {
  if (!hasBackend()) return false;
  return (await invoke("opds_password_set", { password })).keyring;
}
