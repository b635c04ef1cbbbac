// The panel-wide keyboard map, attached to the window's key-down.
import { commands } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { app } from '../state/app.svelte';
import { relayFlags } from '../state/relay';

export const AFTER_ACTION_MS = 400;

// The hide that follows a paste. The shell has already hidden the window by then, so when the user
// opens the panel again within the delay the late hide must not blank the panel that is now shown.
let afterPasteHide: ReturnType<typeof setTimeout> | null = null;

export function cancelAfterPasteHide(): void {
  if (afterPasteHide !== null) clearTimeout(afterPasteHide);
  afterPasteHide = null;
}

function inTextField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
}

function scrollRowIntoView(index: number): void {
  const row = document.querySelector<HTMLElement>(`[data-clip-index="${index}"]`);
  row?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

function highlighted() {
  const i = app.hoveredIndex;
  return i >= 0 && i < app.displayClips.length ? app.displayClips[i] : undefined;
}

async function copy(id: string, flash: boolean): Promise<void> {
  try {
    if (flash) relayFlags.skipNextCopyEvent = true;
    await commands.copyClip(id);
    if (flash) {
      app.copiedClipId = id;
      setTimeout(() => {
        app.copiedClipId = null;
        app.bumpClip(id);
      }, AFTER_ACTION_MS);
    } else {
      app.bumpClip(id);
    }
    log.debug('Copied clip', id);
  } catch (error) {
    // A failed copy changes nothing on the clipboard, so the next real copy must not be skipped.
    if (flash) relayFlags.skipNextCopyEvent = false;
    log.error('Failed to copy', error);
    showToast('Failed to copy clip', 'error');
  }
}

async function paste(id: string): Promise<void> {
  try {
    await commands.pasteClip(id);
    app.bumpClip(id);
    cancelAfterPasteHide();
    afterPasteHide = setTimeout(() => {
      afterPasteHide = null;
      app.isVisible = false;
    }, AFTER_ACTION_MS);
    log.debug('Pasted clip', id);
  } catch (error) {
    log.error('Failed to paste', error);
    showToast('Failed to paste clip', 'error');
  }
}

async function hideOrClearSearch(): Promise<void> {
  if (app.searchQuery !== '') {
    app.searchQuery = '';
    return;
  }
  try {
    await commands.toggleWindow();
  } catch {
    app.isVisible = false;
  }
}

async function pin(id: string): Promise<void> {
  app.togglePinLocal(id);
  try {
    await commands.togglePin(id);
  } catch {
    app.togglePinLocal(id);
  }
}

async function remove(id: string): Promise<void> {
  const entry = app.clips.find((c) => c.id === id);
  app.removeClip(id);
  try {
    await commands.deleteClip(id);
  } catch {
    if (entry) app.upsertClip(entry);
  }
}

export function handleKeydown(event: KeyboardEvent): void {
  if (!app.isVisible) return;
  const key = event.key;

  if (app.currentView === 'settings' || app.currentView === 'about') {
    if (key === 'Escape') {
      event.preventDefault();
      app.currentView = 'clips';
    }
    return;
  }

  const command = event.metaKey || event.ctrlKey;
  const lower = key.length === 1 ? key.toLowerCase() : key;

  if (key === ',' && command) {
    event.preventDefault();
    app.currentView = 'settings';
    return;
  }
  if (lower === 'q' && command) {
    event.preventDefault();
    commands.quitApp().catch((error) => log.error('Failed to quit', error));
    return;
  }
  if (key >= '1' && key <= '9' && key.length === 1) {
    event.preventDefault();
    const clip = app.unpinnedClips[Number(key) - 1];
    if (clip) void copy(clip.id, true);
    return;
  }
  switch (key) {
    case 'ArrowDown': {
      event.preventDefault();
      app.hoveredIndex = Math.min(app.hoveredIndex + 1, Math.max(0, app.displayClips.length - 1));
      scrollRowIntoView(app.hoveredIndex);
      return;
    }
    case 'ArrowUp': {
      event.preventDefault();
      app.hoveredIndex = Math.max(app.hoveredIndex - 1, 0);
      scrollRowIntoView(app.hoveredIndex);
      return;
    }
    case 'Enter': {
      event.preventDefault();
      const clip = highlighted();
      if (clip) void paste(clip.id);
      return;
    }
    case 'Escape':
      event.preventDefault();
      void hideOrClearSearch();
      return;
  }

  if (inTextField()) return;

  if (key === '/') {
    event.preventDefault();
    document.querySelector<HTMLInputElement>('input[type="text"], input[type="search"], input:not([type])')?.focus();
    return;
  }
  if (lower === 'c') {
    event.preventDefault();
    const clip = highlighted();
    if (clip) void copy(clip.id, false);
    return;
  }
  if (lower === 'p') {
    event.preventDefault();
    const clip = highlighted();
    if (clip) void pin(clip.id);
    return;
  }
  if (key === 'Backspace') {
    event.preventDefault();
    const clip = highlighted();
    if (clip) void remove(clip.id);
  }
}
