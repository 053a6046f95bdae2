// Opening the account web site in the system browser.
import { plugin, pluginAvailable } from "../platform";
import { serviceOrigins } from "./origins";

export function openExternal(url: string): void {
  const fallback = () => void window.open(url, "_blank", "noopener,noreferrer");
  if (!pluginAvailable("opener", "open_url")) return fallback();
  plugin("opener", "open_url", { url }).catch(fallback);
}

export async function loginPageUrl(q: { code?: string; signup?: boolean }): Promise<string> {
  const { web } = await serviceOrigins();
  return q.signup ? `${web}/desktop-login.html?signup=1` : `${web}/desktop-login.html?code=${encodeURIComponent(q.code ?? "")}`;
}

export function manageOpener(url: string): Promise<unknown> {
  openExternal(url);
  return Promise.resolve();
}
