// The builder's "take it from a cover or picture" row.
import { useEffect, useRef, useState } from "react";
import { hasBackend, mapSchemeUrl } from "../platform";
import { seriesThumbUrls } from "../library";
import { useLibraryList } from "../model/library";
import { paletteOf } from "../theme";

interface CoverChoice {
  title: string;
  url: string;
}

function useCoverChoices(): CoverChoice[] {
  const entries = useLibraryList();
  const [covers, setCovers] = useState<CoverChoice[]>([]);
  const paths = entries.filter((e) => !e.offline).slice(0, 14);
  const key = paths.map((e) => e.path).join("\n");
  useEffect(() => {
    let live = true;
    const own = paths.map((e) => (typeof e.coverImage === "string" ? e.coverImage : ""));
    const ask = hasBackend() && own.some((u) => !u) ? seriesThumbUrls(paths.map((e) => e.path)).catch(() => []) : Promise.resolve([] as string[]);
    void ask.then((urls) => {
      if (!live) return;
      setCovers(
        paths
          .map((e, i) => ({ title: e.title, url: own[i] || (urls[i] ? mapSchemeUrl(urls[i]) : "") }))
          .filter((c) => c.url),
      );
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the list is identified by its paths
  }, [key]);
  return covers;
}

export function PictureColours({ onAccent }: { onAccent(hex: string): void }) {
  const covers = useCoverChoices();
  const [found, setFound] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const take = async (src: string | Blob) => {
    setBusy(true);
    const colours = await paletteOf(src);
    setBusy(false);
    setFound(colours);
    if (colours[0]) onAccent(colours[0]);
  };
  return (
    <div className="picture-colours">
      <span className="settings-label">Or take it from a cover or picture:</span>
      <div className="picture-colours-row">
        {covers.map((c) => (
          <button key={c.url} type="button" className="cover-pick" title={c.title} aria-label={`Colours of ${c.title}`} disabled={busy} onClick={() => void take(c.url)}>
            <img src={c.url} alt="" draggable={false} />
          </button>
        ))}
        <button type="button" className="chip" disabled={busy} onClick={() => input.current?.click()}>
          Picture…
        </button>
        <input
          ref={input}
          type="file"
          accept="image/*"
          hidden
          aria-label="Picture for colours"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) void take(f);
          }}
        />
      </div>
      {found && found.length > 0 && (
        <div className="picture-colours-row" aria-label="Found colours">
          <span className="slider-end">Found:</span>
          {found.map((hex) => (
            <button key={hex} type="button" className="chip" onClick={() => onAccent(hex)} aria-label={`Use ${hex}`}>
              <span className="swatch" style={{ background: hex }} />
              Use
            </button>
          ))}
        </div>
      )}
      {found && found.length === 0 && <p className="settings-note">Couldn't find a clear colour in that image</p>}
    </div>
  );
}
