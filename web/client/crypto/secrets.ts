// Handling secret bytes: comparing them without telling where they differ, and wiping them once released.

/** Overwrites a buffer we own with zeros; nothing for none. */
export function zeroOut(bytes: Uint8Array | null | undefined): void {
  bytes?.fill(0);
}

/** Visits every byte whatever it finds, so the time taken does not tell where two keys first differ. */
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i += 1) difference |= (a[i] ?? 0) ^ (b[i] ?? 0);
  return difference === 0;
}
