// The plug-ins: a plain list of their cards.
import { PageHeader } from "../components/PageHeader";
import { MusicCard, useMusicPlugin } from "../music";
import type { ScreenProps } from "../model/context";
import { NarratorCard } from "../narrator";
import { SuwayomiCard } from "../sources";

export default function PluginsScreen(_props: ScreenProps) {
  const [musicOn, setMusicOn] = useMusicPlugin();
  return (
    <div className="screen plugins-screen">
      <PageHeader title="Plugins" />
      <div className="card-list">
        <SuwayomiCard />
        <MusicCard on={musicOn} setOn={setMusicOn} />
        <NarratorCard />
      </div>
    </div>
  );
}
