// The Music card of the plug-ins screen.
import { hasBackend } from "../platform";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { plural } from "./albums";
import { musicPlayer } from "./player";
import { useMusic } from "./useMusic";

export function MusicCard({ on, setOn }: { on: boolean; setOn(v: boolean): void }) {
  const s = useMusic();
  const p = musicPlayer();
  let body;
  if (!hasBackend()) body = <p>Available in the desktop app.</p>;
  else if (!on)
    body = (
      <p>
        The music player is hidden.{" "}
        <button type="button" className="btn small" onClick={() => setOn(true)}>
          Turn on
        </button>
      </p>
    );
  else if (!s.folders.length)
    body = (
      <>
        <p>Choose the folder your music is in — here, or from Music in the top bar. Varnel plays it from there; nothing is copied.</p>
        <button type="button" className="btn small" onClick={() => void p.addFolders()}>
          Choose a music folder
        </button>{" "}
        <button type="button" className="btn small" onClick={() => setOn(false)}>
          Turn off
        </button>
      </>
    );
  else
    body = (
      <>
        <p>
          {s.scanning && !s.tracks.length
            ? "Scanning your music…"
            : `${plural(s.tracks.length, "song")} in ${plural(s.folders.length, "folder")}. The player sits in the top bar.`}
        </p>
        <ul className="mp-card-folders">
          {s.folders.map((f) => (
            <li key={f}>
              <span>{f}</span>{" "}
              <button type="button" className="btn small" onClick={() => void p.removeFolder(f)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
        <button type="button" className="btn small" onClick={() => void p.addFolders()}>
          Add a folder
        </button>{" "}
        <button type="button" className="btn small" onClick={() => setOn(false)}>
          Turn off
        </button>
      </>
    );
  return (
    <section className="card mp-card" aria-label="Music">
      <header>
        <h3>Music</h3>
        <span className="card-tagline">Your music while you read</span>
        {hasBackend() && (
          <label className="switch">
            <input type="checkbox" role="switch" aria-label="Music" checked={on} onChange={(e) => setOn(e.target.checked)} />
          </label>
        )}
      </header>
      {body}
    </section>
  );
}

export function useMusicPlugin(): [boolean, (v: boolean) => void] {
  return [useStore(pluginSwitch("music")), setMusicPlugin];
}

// Off pauses the song at once; the players go with the switch.
export function setMusicPlugin(v: boolean): void {
  setPluginSwitch("music", v);
  if (!v) musicPlayer().pausePlayback();
  sendWindowEvent(WindowEvents.musicPlugin, v);
}
