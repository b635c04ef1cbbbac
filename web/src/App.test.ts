import { render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App.svelte';
import type { FakeBackend } from './lib/bridge/fake';
import { showToast } from './lib/components/toast.svelte';
import { app } from './lib/state/app.svelte';
import { clipAt, freshHarness, settle } from './lib/testing/harness';

let fake: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  ({ fake } = freshHarness());
  vi.stubGlobal('fetch', async () => ({ status: 200, text: async () => '{"latest":"0.9.0-beta.22","versions":[]}' }));
});

async function mounted() {
  const view = render(App);
  flushSync();
  await settle();
  return view;
}

const panel = () => document.querySelector('[data-testid="panel"]');

describe('page root', () => {
  it('draws no view while hidden, yet shows notices', async () => {
    await mounted();
    expect(panel()).toBeNull();
    showToast('Failed to load settings', 'error');
    flushSync();
    expect(screen.getByRole('alert').textContent).toContain('Failed to load settings');
  });

  it('shows the history on toggle-panel and the settings on open-settings, each created afresh', async () => {
    await mounted();
    fake.emit('toggle-panel');
    flushSync();
    expect(panel()).not.toBeNull();
    expect(screen.getByPlaceholderText('Search…')).toBeTruthy();
    fake.emit('hide-panel');
    fake.emit('open-settings');
    flushSync();
    expect(app.currentView).toBe('settings');
    expect(screen.queryByPlaceholderText('Search…')).toBeNull();
    expect(screen.getByText('Preferences')).toBeTruthy();
  });

  it('draws a long history beyond its first screenful only after the shell was told the panel is drawn', async () => {
    fake.clips = Array.from({ length: 60 }, (_, i) => clipAt(`clip ${i}`, i));
    await mounted();
    fake.emit('toggle-panel');
    flushSync();
    await settle();
    flushSync();
    // The history has arrived; the frames before the painted signal draw a screenful only.
    const rows = () => document.querySelectorAll('[data-clip-index]').length;
    expect(rows()).toBe(16);
    for (let i = 0; i < 4 && fake.callsOf('window.painted').length === 0; i++) {
      await vi.advanceTimersByTimeAsync(20);
      expect(rows()).toBe(16);
    }
    expect(fake.callsOf('window.painted')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(50);
    flushSync();
    expect(rows()).toBe(60);
  });

  it('draws the panel opaque and square when the screen is not composited', async () => {
    fake.composited = false;
    await mounted();
    fake.emit('toggle-panel');
    flushSync();
    expect(panel()!.classList.contains('opaque')).toBe(true);
  });
});
