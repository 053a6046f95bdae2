// View `user`: another reader's profile at full size.
import { useShell } from "../model/context";
import { ReaderPage } from "./ReaderProfile";
import "./profile.css";
import "./social.css";

export default function UserScreen() {
  const shell = useShell();
  return <ReaderPage push={shell.push} />;
}
