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

describe('notices with an action', () => {
  it('show the action as a button that runs it and dismisses the notice, and stay their own time', async () => {
    render(Toasts);
    const run = vi.fn();
    showToast('Clip deleted', 'info', { action: { label: 'Undo', run }, visibleMs: 5000 });
    await vi.advanceTimersByTimeAsync(4000);
    const undo = screen.getByRole('button', { name: 'Undo' });
    undo.click();
    expect(run).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(0);
    expect(toastState.toasts).toEqual([]);
  });

  it('replace an earlier notice with the same text, so the newest action is the one offered', () => {
    const first = vi.fn();
    const second = vi.fn();
    showToast('Clip deleted', 'info', { action: { label: 'Undo', run: first } });
    showToast('Clip deleted', 'info', { action: { label: 'Undo', run: second } });
    expect(toastState.toasts).toHaveLength(1);
    toastState.toasts[0].action!.run();
    expect(second).toHaveBeenCalledOnce();
    expect(first).not.toHaveBeenCalled();
  });
});
