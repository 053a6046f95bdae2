// Adds or replaces one volume's cover: MangaDex's candidate or an image
// from the user's files, previewed beside the volume's first page.
import { useEffect, useRef, useState } from "react";
import { ArrowRight } from "lucide-react";
import { useModalFocus } from "../components/modal";
import { errorText } from "../platform";
import { lookUpVolumeCovers } from "../sources";
import type { PageEditResult } from "./api";
import { COVER_TYPES, coverFilePreview, coverUrlPreview, keepPickedImage, pickCoverFile, picksInPage, setCover, volumeCoverInfo, type CoverTarget, type VolumeCoverInfo } from "./covers";

// `name`: the picked file's own name, where the host kept it under another
type Candidate = { src: string; url?: string; file?: string; name?: string };
type LookState = "looking" | "none" | "offline" | "loading" | "found" | "error";

export function CoverDialog({ target, onClose, onSaved }: { target: CoverTarget; onClose(): void; onSaved(r: PageEditResult): void }) {
  const [info, setInfo] = useState<VolumeCoverInfo | null>(null);
  const [look, setLook] = useState<LookState>("looking");
  const [lookError, setLookError] = useState("");
  const [dex, setDex] = useState<Candidate | null>(null);
  const [chosen, setChosen] = useState<Candidate | null>(null);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState("");
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useModalFocus(ref);

  useEffect(() => {
    let live = true;
    volumeCoverInfo(target.path, target.indices).then(
      (i) => live && setInfo(i ?? { editable: false, reason: "", hasCover: false, current: "" }),
      (e) => live && setInfo({ editable: false, reason: errorText(e), hasCover: false, current: "" }),
    );
    lookUpVolumeCovers(target.seriesTitle, target.volCount, [target.n]).then(
      (pairs) => {
        if (!live) return;
        const url = new Map(pairs).get(target.n);
        if (!url) {
          setLook("none");
          return;
        }
        setLook("loading");
        coverUrlPreview(url).then(
          (src) => {
            if (!live) return;
            const c = { src, url };
            setDex(c);
            setChosen((old) => old ?? c);
            setLook("found");
          },
          (e) => {
            if (!live) return;
            setLook("error");
            setLookError(errorText(e));
          },
        );
      },
      // MangaDex could not be reached: its own words, not "no cover found"
      (e) => {
        if (!live) return;
        setLook("offline");
        setLookError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, [target.path, target.indices, target.seriesTitle, target.volCount, target.n]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !busy) onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [busy, onClose]);

  const editable = !!info?.editable;
  const replacing = editable && !!info?.hasCover;
  let body = "Checking the volume…";
  if (info && editable)
    body = replacing
      ? "This volume already has a cover. The new one replaces it, and you can undo it afterwards."
      : "The cover goes in as the volume's first page, so the library, the reader and your file browser show it. You can undo it afterwards.";
  else if (info) body = info.reason;

  const lookText: Record<LookState, string> = {
    looking: "Looking for this volume's cover on MangaDex…",
    loading: "Loading MangaDex's cover…",
    none: "No cover found on MangaDex for this volume.",
    offline: lookError,
    error: `Couldn't load MangaDex's cover. ${lookError}`,
    found: "",
  };

  const choose = async (picked?: File) => {
    let file = "";
    if (picked) {
      try {
        file = await keepPickedImage(picked);
      } catch (e) {
        setAlert(errorText(e));
        return;
      }
    } else file = await pickCoverFile();
    if (!file) return;
    try {
      const src = await coverFilePreview(file);
      setChosen({ src, file, name: picked?.name });
      setAlert("");
    } catch (e) {
      setAlert(errorText(e));
    }
  };

  const save = async () => {
    if (!chosen || busy) return;
    setBusy(true);
    setAlert("");
    try {
      const r = await setCover(target.path, target.indices, chosen.url ? { url: chosen.url } : { file: chosen.file }, target.title);
      if (r) onSaved(r);
    } catch (e) {
      setAlert(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const fileName = chosen?.name ?? (chosen?.file ? chosen.file.split(/[\\/]/).pop() : "");
  const inPage = picksInPage();
  return (
    <div className="modal-backdrop pe-cover-backdrop" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="pe-cover" role="dialog" aria-modal="true" aria-label={replacing ? "Change cover" : "Add cover"} ref={ref}>
        <small className="pe-dim">{target.title}</small>
        <h2>{replacing ? "Change cover" : "Add cover"}</h2>
        <p>{body}</p>
        <div className="pe-cover-panels">
          <figure>
            <figcaption>Now</figcaption>
            {info?.current ? <img src={info.current} alt="The volume's first page" /> : <span className="pe-cover-none">No first page</span>}
          </figure>
          <ArrowRight size={20} aria-hidden="true" />
          <figure>
            <figcaption>{chosen?.file ? "Your image" : "New cover"}</figcaption>
            {chosen ? <img src={chosen.src} alt="The new cover" /> : <span className="pe-cover-none">{lookText[look]}</span>}
            {chosen && (
              <span className="pe-dim">
                {chosen.file ? fileName : "From MangaDex"}
                {chosen.file && dex && (
                  <>
                    {" · "}
                    <button type="button" className="link" onClick={() => setChosen(dex)}>
                      Use MangaDex's
                    </button>
                  </>
                )}
              </span>
            )}
          </figure>
        </div>
        {editable && (
          <>
            <button type="button" className="btn" disabled={busy} onClick={() => (inPage ? input.current?.click() : void choose())}>
              {chosen?.file ? "Choose another image…" : "Choose an image from your files…"}
            </button>
            {inPage && (
              <input
                ref={input}
                type="file"
                accept={COVER_TYPES}
                hidden
                data-testid="cover-file-input"
                onChange={(e) => {
                  const f = e.currentTarget.files?.[0];
                  e.currentTarget.value = "";
                  if (f) void choose(f);
                }}
              />
            )}
          </>
        )}
        {alert && (
          <p className="pe-notice warn" role="alert">
            {alert}
          </p>
        )}
        <footer className="pe-cover-footer">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {info && !editable ? "Close" : "Cancel"}
          </button>
          {editable && (
            <button type="button" className="btn primary" disabled={!chosen || busy} onClick={() => void save()}>
              {busy ? "Saving…" : replacing ? "Replace cover" : "Add cover"}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
