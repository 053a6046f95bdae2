// The music commands, called from the player and the screens.
import { errorText, hasBackend, invoke } from "../platform";
import type { MusicTrack } from "../model/music";
import { watchUrl, youTubeRecord } from "./links";

export const setRoots = (roots: string[]) => invoke("music_set_roots", { roots });
export const scanMusic = (roots: string[]) => invoke("music_scan", { roots });
export const embedUrl = () => invoke("youtube_embed_url");
export const oembed = (url: string) => invoke("youtube_oembed", { url });
export const searchHits = (query: string) => invoke("youtube_search", { query });
export const publishMusicState = (music: unknown) => invoke("opds_set_music_state", { music });
export { hasBackend, errorText };

// One video's record: its oEmbed title and author, the default title when
// the call fails, none when YouTube reports it unavailable.
export async function describeOne(id: string): Promise<MusicTrack | null> {
  try {
    const info = await oembed(watchUrl(id));
    return youTubeRecord(id, { title: info.title, author: info.author });
  } catch (e) {
    if (errorText(e) === "unavailable") return null;
    return youTubeRecord(id);
  }
}
