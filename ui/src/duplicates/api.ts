// What the Duplicates screen asks the backend outside the job queue.
export { cpuCount } from "../jobs";
