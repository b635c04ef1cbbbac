import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { startPage, type Page } from '../state/page.svelte';
import { recording, resetRecording } from '../state/recording.svelte';
import { freshHarness, settle, toastMessages } from '../testing/harness';
import PauseMenu from './PauseMenu.svelte';
import RecordingBanner from './RecordingBanner.svelte';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
let page: Page | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 14, 0, 0));
  ({ fake, logs } = freshHarness());
  resetRecording();
});
afterEach(() => {
  page?.stop();
  page = null;
});

function showControls(): void {
  render(RecordingBanner);
  render(PauseMenu);
}

const pauseButton = () => screen.queryByRole('button', { name: 'Pause' });
const banner = () => screen.queryByRole('status');

describe('pausing the capture from the panel', () => {
  it('pauses for a chosen time, shows until when, and resumes', async () => {
    fake.isReady = true;
    showControls();
    expect(banner()).toBeNull();
    await fireEvent.click(pauseButton()!);
    const items = screen.getAllByRole('menuitem').map((i) => i.textContent);
    expect(items).toEqual(['For 5 minutes', 'For 1 hour', 'Until resumed']);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'For 1 hour' }));
    await settle();
    expect(fake.callsOf('pause_recording').map((c) => c.args)).toEqual([{ minutes: 60 }]);
    expect(banner()!.textContent).toContain('Recording paused until 15:00');
    expect(pauseButton()).toBeNull();
    // While paused the capture stores nothing.
    fake.copy('copied while paused');
    expect(fake.clips).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    await settle();
    expect(fake.callsOf('resume_recording')).toHaveLength(1);
    expect(banner()).toBeNull();
    expect(pauseButton()).not.toBeNull();
  });

  it('follows the native state: read at start, then every recording-state event (tray, end of a pause)', async () => {
    fake.recording = { paused: true, until: null };
    page = startPage(window);
    showControls();
    await settle();
    expect(banner()!.textContent!.trim()).toMatch(/^Recording paused\s*Resume$/);
    // The timed pause set from the tray, then its end by itself.
    fake.setRecording({ paused: true, until: new Date(2026, 11, 16, 14, 5).toISOString() });
    await settle();
    expect(banner()!.textContent).toContain('until 14:05');
    fake.setRecording({ paused: false, until: null });
    await settle();
    expect(banner()).toBeNull();
    expect(recording.state).toEqual({ paused: false, until: null });
  });

  it('says so when the core refuses, and keeps showing the state it had', async () => {
    fake.isReady = true;
    fake.fail('pause_recording', 'pause_recording is not available here: this program has no clipboard capture');
    showControls();
    await fireEvent.click(pauseButton()!);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Until resumed' }));
    await settle();
    expect(toastMessages()).toEqual(['Failed to pause recording']);
    expect(logs.error.join('\n')).toContain('Failed to pause recording');
    expect(banner()).toBeNull();
  });
});
