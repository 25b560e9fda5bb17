import qrcode from 'qrcode-generator';

/** Light modules around the code, which readers need to find it (four is the standard's minimum). */
export const QUIET_ZONE = 4;

/** The dark modules of the code for a text's UTF-8 bytes: the smallest version at error correction level M. */
export function qrMatrix(text: string): boolean[][] {
  const code = qrcode(0, 'M');
  // The library reads each character as one byte: hand it the UTF-8 bytes one per character.
  let bytes = '';
  for (const byte of new TextEncoder().encode(text)) bytes += String.fromCharCode(byte);
  code.addData(bytes, 'Byte');
  code.make();
  const count = code.getModuleCount();
  return Array.from({ length: count }, (_, row) => Array.from({ length: count }, (_, col) => code.isDark(row, col)));
}

/** The code drawn black on a white tile with its quiet zone, filling `size` pixels whatever the page's colours. */
export function QrCode({ text, size = 200, label }: { text: string; size?: number; label: string }) {
  const matrix = qrMatrix(text);
  const span = matrix.length + 2 * QUIET_ZONE;
  let path = '';
  matrix.forEach((cells, row) =>
    cells.forEach((dark, col) => {
      if (dark) path += `M${col + QUIET_ZONE} ${row + QUIET_ZONE}h1v1h-1z`;
    }),
  );
  return (
    <svg
      class="qr-code"
      width={size}
      height={size}
      viewBox={`0 0 ${span} ${span}`}
      shape-rendering="crispEdges"
      role="img"
      aria-label={label}
    >
      <rect width={span} height={span} fill="#ffffff" />
      <path d={path} fill="#000000" />
    </svg>
  );
}
