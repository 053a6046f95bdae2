// The phone bridge's keys in local storage.
import { jsonSetting } from "../model/settings";
import { readLinkSources, readPendingJobs, type LinkSource, type RemoteJob } from "./logic";

export const pendingTasks = jsonSetting<RemoteJob[]>("varnel.remoteTasks.pending", () => [], readPendingJobs);
export const linkSources = jsonSetting<LinkSource[]>("varnel.phone.linkSources", () => [], readLinkSources);
