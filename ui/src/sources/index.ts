export { resolveVolumeCovers, type VolumeCover } from "./covers";
