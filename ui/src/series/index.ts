// What other features use of the series feature.
export { buildCards, pad2, plainNumber, type CardSeries, type VolumeCard } from "./cards";
export { forgetSeriesData, seriesData, useLocalCover, useSeriesCards, useVolumeCover, useVolumePreviews } from "./data";
