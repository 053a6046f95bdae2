export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
