// Transient notices. A notice whose text is already on screen is not added again.
/** How long a notice stays before it starts leaving, and how long leaving takes. */
export const TOAST_VISIBLE_MS = 3000;
export const TOAST_EXIT_MS = 150;

export type ToastType = 'error' | 'success' | 'info';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

export const toastState = $state<{ toasts: Toast[]; counter: number }>({ toasts: [], counter: 0 });

export function showToast(message: string, type: ToastType = 'info'): void {
  if (toastState.toasts.some((t) => t.message === message)) return;
  toastState.counter += 1;
  toastState.toasts = [...toastState.toasts, { id: toastState.counter, message, type }];
}

/** Called by a notice once it has left the screen. */
export function dismissToast(id: number): void {
  toastState.toasts = toastState.toasts.filter((t) => t.id !== id);
}

/** Test helper: forget every notice and restart the counter. */
export function resetToasts(): void {
  toastState.toasts = [];
  toastState.counter = 0;
}
