// "Open folder" wherever it is offered: the file manager shows the folder
// when one can be opened; otherwise the user gets the path with a button
// that copies it, and the reason in words.
import type { AskConfirm, ToastKind } from "../model/notices";
import { errorText, hostKind, type HostKind } from "../platform";
import { openFolder } from "./store";

export interface FolderNotices {
  askConfirm: AskConfirm;
  push(message: string, kind?: ToastKind, duration?: number): unknown;
}

// What to tell the user when `path` did not open with `message`: a toast
// for a folder that is gone, else why no file manager opened.
export function folderFailure(path: string, message: string, host: HostKind): { toast: string } | { why: string } {
  if (/^not a folder\.?$/i.test(message.trim()))
    return { toast: `“${path}” isn't a folder any more. Re-scan the library, then try again.` };
  if (host !== "desktop")
    return { why: "Varnel is open in your browser, and a browser can't open folders on this computer. Copy the path and paste it into your file manager's address bar." };
  return { why: "No file manager is set up to open folders on this computer. Copy the path and paste it into your file manager's address bar." };
}

export async function showFolder(path: string, notices: FolderNotices): Promise<void> {
  try {
    await openFolder(path);
    return;
  } catch (err) {
    const said = folderFailure(path, errorText(err), hostKind);
    if ("toast" in said) {
      notices.push(said.toast, "error", 9000);
      return;
    }
    const copy = await notices.askConfirm({
      eyebrow: "Open folder",
      title: "Open this folder yourself",
      body: said.why,
      detail: path,
      okLabel: "Copy path",
      cancelLabel: "Close",
    });
    if (!copy) return;
    try {
      await navigator.clipboard.writeText(path);
      notices.push("Path copied.", "success", 3000);
    } catch {
      notices.push(`The clipboard refused the path; it is ${path}`, "error", 0);
    }
  }
}
