// What other features use of this feature.
export { applyAccessibility, applyTheme, FONT_STACKS, reducedMotion, useThemeApplied } from "./apply";
export { choosePicture, PICTURE_ERROR, removePicture, setBackdrop, useBackdropState } from "./backdrop";
export { matchedTheme } from "./backdropMath";
export { type CustomTheme, customTokens, DEFAULT_CUSTOM, normalizeCustom, parseThemeCode, PRESETS, readabilityReport, shuffled, themeCode } from "./custom";
export { paletteOf } from "./pictureColours";
export { useSeriesAccent } from "./seriesAccent";
export { hexToOklch, oklchToHex } from "./colour";
