export { PickerEmptyState, SeriesPickerList, SortDirectionToggle, pickerRows, seriesMeta, type PickerSeries, type PickerSort } from "./SeriesPicker";
