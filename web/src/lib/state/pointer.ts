// Tells a real movement of the pointer from the move events an engine sends when the page moves under a
// resting pointer (a row growing, the list scrolling): those repeat the last position.
let last: { x: number; y: number } | null = null;

/** True when the pointer is somewhere else than at the last event; the first event only records it. */
export function pointerMoved(event: { screenX: number; screenY: number }): boolean {
  const previous = last;
  last = { x: event.screenX, y: event.screenY };
  return previous !== null && (previous.x !== event.screenX || previous.y !== event.screenY);
}

/** Forgets the last position, so a pointer resting where the panel opens highlights nothing. */
export function forgetPointer(): void {
  last = null;
}
