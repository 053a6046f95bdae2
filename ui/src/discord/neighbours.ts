// What presence needs of features still being built elsewhere, each in its
// least form behind one function its owner replaces: the web service's
// address, the user's collections and the number of running downloads.
import { textSetting } from "../model/settings";

const DEFAULT_WEB_ORIGIN = "https://varnel.app";
const webOrigin = textSetting("varnel.web.origin");

// The maker's web service: the button's target and the cover proxy.
export function webServiceOrigin(): string {
  const v = webOrigin.get()?.trim();
  if (!v) return DEFAULT_WEB_ORIGIN;
  try {
    const u = new URL(v);
    return u.protocol === "https:" || u.protocol === "http:" ? u.origin : DEFAULT_WEB_ORIGIN;
  } catch {
    return DEFAULT_WEB_ORIGIN;
  }
}

export interface Collection {
  id: string;
  name: string;
  ids: (string | number)[];
}
export interface CollectionsData {
  collections: Collection[];
}

// The signed-in user's collections; none until the catalog lands.
export function userCollections(): CollectionsData {
  return { collections: [] };
}

// Entries of the download queue whose status is "active"; 0 until the
// queue lands.
export function activeDownloadCount(): number {
  return 0;
}
