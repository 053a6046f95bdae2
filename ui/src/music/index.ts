// The music player: its engine, its screens and the YouTube links.
import "./music.css";

export { MusicRoot, TitleBarSlot } from "./MusicRoot";
export { setMusicPlugin, useMusicPlugin } from "./plugin";
export { musicPlayer, MusicPlayer } from "./player";
export { parseYouTubeLink } from "./links";
export { useMusic as useMusicState } from "./useMusic";
export { MusicFolderButton } from "./FolderField";
