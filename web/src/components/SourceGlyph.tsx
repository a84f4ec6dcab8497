import { Radio } from 'lucide-react';

export type Brand = 'spotify' | 'soundcloud' | 'youtube' | 'vk' | 'yandex' | 'apple';

export function brandOf(sourceName: string): Brand | null {
  const name = sourceName.trim().toLowerCase();
  if (name.includes('spotify')) return 'spotify';
  if (name.includes('soundcloud')) return 'soundcloud';
  if (name.includes('youtube')) return 'youtube';
  if (name.includes('vk')) return 'vk';
  if (name.includes('яндекс') || name.includes('yandex music')) return 'yandex';
  if (name.includes('apple')) return 'apple';
  return null;
}

function BrandShape({ brand }: { brand: Brand }) {
  switch (brand) {
    case 'spotify':
      return (
        <>
          <circle cx="12" cy="12" r="12" fill="#1DB954" />
          <g fill="none" stroke="#000" strokeLinecap="round">
            <path d="M6.2 9.2c3.9-1.2 8.3-.9 11.8 1" strokeWidth="1.9" />
            <path d="M6.9 12.4c3.2-.9 6.7-.6 9.6.9" strokeWidth="1.6" />
            <path d="M7.5 15.4c2.6-.7 5.2-.5 7.5.7" strokeWidth="1.3" />
          </g>
        </>
      );
    case 'soundcloud':
      return (
        <>
          <rect width="24" height="24" rx="6" fill="#FF5500" />
          <g fill="#fff">
            <rect x="3.6" y="12.4" width="1" height="4" rx=".5" />
            <rect x="5.4" y="11.2" width="1" height="5.2" rx=".5" />
            <rect x="7.2" y="10.2" width="1" height="6.2" rx=".5" />
            <rect x="9" y="9.4" width="1" height="7" rx=".5" />
            <path d="M10.9 8.9a4.6 4.6 0 0 1 6.6 3.1 2.3 2.3 0 0 1 .7 4.5h-7.3z" />
          </g>
        </>
      );
    case 'youtube':
      return (
        <>
          <circle cx="12" cy="12" r="12" fill="#FF0033" />
          <circle cx="12" cy="12" r="6.3" fill="none" stroke="#fff" strokeWidth="1.3" />
          <path d="M10.4 9.3 14.6 12l-4.2 2.7z" fill="#fff" />
        </>
      );
    case 'vk':
      return (
        <>
          <rect width="24" height="24" rx="6" fill="#0077FF" />
          <text
            x="12"
            y="12"
            textAnchor="middle"
            dominantBaseline="central"
            fill="#fff"
            fontWeight={700}
            fontSize={9.5}
            fontFamily="Inter, Arial, sans-serif"
          >
            VK
          </text>
        </>
      );
    case 'yandex':
      return (
        <>
          <circle cx="12" cy="12" r="12" fill="#FFCC00" />
          <path
            d="M8 6.5l4 6.2 4-6.2M12 12.7v5"
            fill="none"
            stroke="#000"
            strokeWidth="2.2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      );
    case 'apple':
      return (
        <>
          <rect width="24" height="24" rx="6" fill="#FA2D48" />
          <path
            d="M9.5 16.2V8.4l7-1.4v7.6M9.5 16.2a1.7 1.4 0 1 1-1.7-1.4 1.7 1.4 0 0 1 1.7 1.4zm7-1.6a1.7 1.4 0 1 1-1.7-1.4 1.7 1.4 0 0 1 1.7 1.4z"
            fill="#fff"
            stroke="#fff"
            strokeWidth="1.1"
            strokeLinejoin="round"
          />
        </>
      );
  }
}

export function SourceGlyph({ sourceName, size }: { sourceName: string; size: number }) {
  const brand = brandOf(sourceName);
  if (!brand) {
    return <Radio size={size} strokeWidth={1.75} className="shrink-0 text-muted" aria-hidden="true" />;
  }
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      className="shrink-0"
      aria-hidden="true"
      focusable="false"
      data-brand={brand}
    >
      <BrandShape brand={brand} />
    </svg>
  );
}
