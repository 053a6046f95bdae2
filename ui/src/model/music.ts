// What the music commands answer: one audio file of the library (YouTube
// videos take the same form in the player), a search hit and an oEmbed
// answer.
export interface MusicTrack {
  path: string;
  src: string;
  art: string;
  title: string;
  artist: string;
  album: string;
  album_artist: string;
  track: number;
  disc: number;
  duration: number;
  mtime: number;
  // YouTube records only.
  source?: "youtube";
  ytId?: string;
}

export interface YouTubeHit {
  id: string;
  title: string;
  author: string;
  duration: number;
}

export interface YouTubeInfo {
  title: string;
  author: string;
  thumbnail: string;
}
