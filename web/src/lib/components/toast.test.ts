import { render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Toasts from './Toasts.svelte';
import { resetToasts, showToast, toastState } from './toast.svelte';

beforeEach(() => {
  resetToasts();
  vi.useFakeTimers();
});
afterEach(() => resetToasts());

describe('notices', () => {
  it('do not repeat a text while it is on screen, and show it again once it has gone', async () => {
    render(Toasts);
    showToast('Failed to paste clip', 'error');
    showToast('Failed to paste clip', 'error');
    showToast('Settings saved', 'success');
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getAllByRole('alert').map((a) => a.textContent?.trim())).toEqual([
      'Failed to paste clip',
      'Settings saved',
    ]);
    expect(toastState.toasts.map((t) => [t.id, t.type])).toEqual([
      [1, 'error'],
      [2, 'success'],
    ]);

    await vi.advanceTimersByTimeAsync(2999);
    showToast('Failed to paste clip', 'error');
    expect(toastState.toasts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.getAllByRole('alert')[0].classList.contains('leaving')).toBe(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(screen.queryAllByRole('alert')).toHaveLength(0);

    showToast('Failed to paste clip', 'error');
    await vi.advanceTimersByTimeAsync(0);
    expect(toastState.toasts.map((t) => t.id)).toEqual([3]);
    expect(screen.getByRole('alert').classList.contains('error')).toBe(true);
  });

  it('default to the information type', () => {
    showToast('Hello');
    expect(toastState.toasts[0].type).toBe('info');
  });
});
