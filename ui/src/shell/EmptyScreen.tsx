import type { ScreenProps } from "../model/context";

// The pane of a screen that is not part of this build yet.
export default function EmptyScreen({ view }: ScreenProps) {
  return <div className="screen-empty" data-view={view} />;
}
