import logoUrl from '../assets/logo-Vardo.png';
import { MAKER_DOMAIN } from '../lib/texts';

export function Logo({ size }: { size: number }) {
  return (
    <img
      src={logoUrl}
      width={size}
      height={size}
      alt={MAKER_DOMAIN}
      draggable={false}
      className="shrink-0 rounded-xl border border-line shadow-md shadow-black/30"
      style={{ width: size, height: size }}
    />
  );
}
