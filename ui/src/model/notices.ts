// What a screen may ask of the shell's notices: a confirm dialog and toasts.
// The dialog and the toast stack that answer live in components/.
import type { ReactNode } from "react";

export interface ConfirmVolume {
  n: number;
  chapters?: { num: number | null }[];
}

export interface ExtraControls {
  block(blocked: boolean): void;
  confirm(value?: unknown): void;
  cancel(): void;
}

export interface ConfirmRequest {
  title: string;
  body?: ReactNode;
  detail?: string;
  warning?: string;
  eyebrow?: string;
  input?: { defaultValue?: string; placeholder?: string };
  checkbox?: { label: string; defaultChecked?: boolean };
  volumes?: ConfirmVolume[];
  extra?: (ctl: ExtraControls) => ReactNode;
  okLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface CheckedAnswer {
  confirmed: boolean;
  checked: boolean;
}
export interface VolumesAnswer extends CheckedAnswer {
  volumes: number[] | null;
}

export type AskConfirm = (req: ConfirmRequest) => Promise<unknown>;

export type ToastKind = "success" | "error" | "info";
export type ToastPosition = "br" | "tc";

export interface ToastAction {
  label?: string;
  onClick: () => void;
}

export type PushToast = (
  message: string,
  kind?: ToastKind,
  duration?: number,
  action?: ToastAction,
  position?: ToastPosition,
) => number;
