// What other features use of this feature.
export { assignGamepadButton, B, bindingsStore, buttonName, controllerKind, controllerName, faceColour, gamepadBindings, type Kind, KIND_LABELS, READER_ACTIONS, type ReaderAction, resetGamepadBindings, unassignGamepadButton } from "./controller";
export { createPadReader, heldButtons, inputMode, type PadLike, pads } from "./pad";
