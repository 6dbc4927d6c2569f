// The server's binary frame of min/max columns (little-endian; see qel/panel/columns.py).
export const MAGIC = 0x504c4551;
export const FLAG_TRIGGER = 1;
export const FLAG_ARMED = 2;
export const FLAG_RUNNING = 4;
const HEADER_BYTES = 56;

export function decodeFrame(buffer) {
  const v = new DataView(buffer);
  if (buffer.byteLength < HEADER_BYTES || v.getUint32(0, true) !== MAGIC) {
    throw new Error("not a panel frame");
  }
  const flags = v.getUint16(6, true);
  const channels = v.getUint32(8, true);
  const columns = v.getUint32(12, true);
  const x0 = v.getFloat64(16, true);
  const dx = v.getFloat64(24, true);
  const end = v.getFloat64(32, true);
  const lost = v.getFloat64(40, true);
  const firstChannel = v.getUint32(52, true);
  const n = channels * columns;
  if (buffer.byteLength < HEADER_BYTES + 8 * n + columns) throw new Error("short panel frame");
  const min = new Float32Array(buffer, HEADER_BYTES, n);
  const max = new Float32Array(buffer, HEADER_BYTES + 4 * n, n);
  const gaps = new Uint8Array(buffer, HEADER_BYTES + 8 * n, columns);
  return { flags, channels, columns, x0, dx, end, lost, firstChannel, min, max, gaps };
}
