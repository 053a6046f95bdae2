// The full-window layer that hosts the link screen while signed out.
import { useStore } from "../model/store";
import type { PushToast } from "../model/notices";
import { signInLayer } from "./install";
import { LinkScreen } from "./LinkScreen";
import { useAccount } from "./state";
import "./account.css";

export function SignInLayer({ push }: { push: PushToast }) {
  const open = useStore(signInLayer);
  const { user } = useAccount();
  if (!open || user) return null;
  return <LinkScreen onClose={signInLayer.close} push={push} />;
}
