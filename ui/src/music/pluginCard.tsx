// Music's card on the Plugins screen: its note, folders and buttons follow
// the library.
import { Headphones } from "lucide-react";
import { plural } from "../components/plural";
import { pluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";
import { hasBackend } from "../platform";
import { MusicFolderButton } from "./FolderField";
import { setMusicPlugin } from "./plugin";
import { musicPlayer } from "./player";
import { useMusic as useMusicState } from "./useMusic";

export function MusicPluginCard({ Card, Toggle, ready, soon, version, notes }: PluginCardEnv) {
  const on = useStore(pluginSwitch("music"));
  const p: PluginCardProps = {
    id: "music",
    name: "Music",
    icon: <Headphones size={24} />,
    gradient: ["#c04bff", "#ff5fa2"],
    about: "Plays the music on your computer (and YouTube links) while you read, from the top bar or a small floating player.",
    pill: hasBackend() && on ? "On" : "Off",
    tagline: "Your music while you read",
    fresh: "plugin-music",
    version: version("music"),
    features: [
      ...ready(
        "Your music folders, with titles, artists, albums and covers from the files",
        "A player in the top bar, or floating over the page — drag it, or shrink it to a disc",
        "Keeps going across the app and in the reader, and crossfades between songs",
        "Songs, albums, search, Up next, shuffle and repeat",
        "Media keys, and the song in your system's Now Playing",
        "Paste a YouTube video or playlist link and it plays in the same queue",
      ),
      ...soon("Listen together in Read Together", "Control Spotify and Apple Music from Varnel"),
    ],
    notes,
    note: hasBackend() ? "" : "Available in the desktop app.",
  };
  const s = useMusicState();
  if (!hasBackend()) return <Card {...p} />;
  if (!on) return <Card {...p} note="The music player is hidden." children={<Toggle on={false} set={setMusicPlugin} />} />;
  const player = musicPlayer();
  const off = <Toggle on set={setMusicPlugin} />;
  if (!s.folders.length)
    return (
      <Card {...p} note="Choose the folder your music is in — here, or from Music in the top bar. Varnel plays it from there; nothing is copied.">
        <MusicFolderButton label="Choose a music folder" className="btn small primary" />
        {off}
      </Card>
    );
  const note = (
    <>
      <p>
        {s.scanning && !s.tracks.length
          ? "Scanning your music…"
          : `${s.tracks.length} ${plural(s.tracks.length, "song")} in ${s.folders.length} ${plural(s.folders.length, "folder")}. The player sits in the top bar.`}
      </p>
      <ul className="plugin-folders">
        {s.folders.map((f) => (
          <li key={f}>
            <span className="plugin-folder-path" title={f}>
              <bdi>{f}</bdi>
            </span>
            <button type="button" className="btn small" title="Remove this folder" aria-label={`Stop playing music from ${f}`} onClick={() => void player.removeFolder(f)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
    </>
  );
  return (
    <Card {...p} note={note}>
      <MusicFolderButton label="Add a folder" className="btn small" />
      {off}
    </Card>
  );
}
