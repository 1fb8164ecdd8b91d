// Display formats of the viewer's metadata and of the audit panel.

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

// Binary units; the unit is chosen before rounding, so 1048575 bytes read "1024.0 Ko".
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} o`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} Ko`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} Mo`;
  return `${(bytes / GIB).toFixed(2)} Go`;
}

// Unix seconds as "01 janv. 1970" in the local time zone.
export function formatDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString('fr-FR', {
    day: '2-digit',
    month: 'short',
    year: 'numeric',
  });
}

// Unix seconds as "01 janv. 1970, 00:00:00" (24-hour clock) in the local time zone.
export function formatAuditTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('fr-FR', {
    day: '2-digit',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
}
