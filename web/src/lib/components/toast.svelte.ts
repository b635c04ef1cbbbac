// Transient notices. A notice whose text is already on screen is not added again, unless it carries an
// action: then the newer one, whose action is the one that still applies, takes the old one's place.
/** How long a notice stays before it starts leaving, and how long leaving takes. */
export const TOAST_VISIBLE_MS = 3000;
export const TOAST_EXIT_MS = 150;

export type ToastType = 'error' | 'success' | 'info';

/** A button on a notice; pressing it runs `run` and dismisses the notice. */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  action?: ToastAction;
  /** How long it stays on screen; TOAST_VISIBLE_MS unless given. */
  visibleMs: number;
}

export interface ToastOptions {
  action?: ToastAction;
  visibleMs?: number;
}

export const toastState = $state<{ toasts: Toast[]; counter: number }>({ toasts: [], counter: 0 });

export function showToast(message: string, type: ToastType = 'info', options: ToastOptions = {}): void {
  const same = toastState.toasts.some((t) => t.message === message);
  if (same && !options.action) return;
  toastState.counter += 1;
  const toast: Toast = {
    id: toastState.counter,
    message,
    type,
    action: options.action,
    visibleMs: options.visibleMs ?? TOAST_VISIBLE_MS,
  };
  toastState.toasts = [...toastState.toasts.filter((t) => t.message !== message), toast];
}

/** Called by a notice once it has left the screen, or when its action was taken. */
export function dismissToast(id: number): void {
  toastState.toasts = toastState.toasts.filter((t) => t.id !== id);
}

/** Test helper: forget every notice and restart the counter. */
export function resetToasts(): void {
  toastState.toasts = [];
  toastState.counter = 0;
}
