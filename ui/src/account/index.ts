// The account: sign-in state, the account service client, sync and the
// download log.
export { accountBase, AccountHttpError, deviceId, serviceFetch, type RequestOptions } from "./client";
export { addSignInEffect, watchAccount, type SignInEffect } from "./effects";
export { fetchDownloadHistory, lastDownloadHistory, logDownloadHistory } from "./downloads";
export type { AccountUser, DesktopAuth, DesktopLink, DownloadRecord } from "./logic";
export { installAccount, signInLayer } from "./install";
export { serviceOrigins, type ServiceOrigins } from "./origins";
export {
  accountGet,
  accountRequest,
  accountStore,
  accountToken,
  exchangeDesktopCode,
  pollDesktopLink,
  signIn,
  signOut,
  startAccount,
  startDesktopLink,
  useAccount,
  type AccountView,
} from "./state";
export { createSync, syncEffect, type AccountSync } from "./sync";
export { AccountButton } from "./AccountMenu";
export { AccountCard } from "./AccountCard";
export { HistorySection } from "./HistorySection";
export { SignInLayer } from "./SignInLayer";
