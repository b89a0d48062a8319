import type { SVGProps } from 'react';

export type IconProps = SVGProps<SVGSVGElement>;

const STROKED: IconProps = {
  className: 'icon',
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.8,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

const FILLED: IconProps = { ...STROKED, fill: 'currentColor', stroke: 'none' };

// The caller's attributes (its class above all) win over the shared ones.
const stroked = (props: IconProps): IconProps => ({ ...STROKED, ...props });
const filled = (props: IconProps): IconProps => ({ ...FILLED, ...props });

export function PlayIcon(props: IconProps) {
  return (
    <svg {...filled(props)}>
      <path d="M8 5.6c0-.9 1-1.5 1.8-1L18 9.9c.8.5.8 1.7 0 2.2l-8.2 5.3c-.8.5-1.8-.1-1.8-1V5.6Z" />
    </svg>
  );
}

export function PauseIcon(props: IconProps) {
  return (
    <svg {...filled(props)}>
      <rect x="7" y="5" width="3.4" height="14" rx="1" />
      <rect x="13.6" y="5" width="3.4" height="14" rx="1" />
    </svg>
  );
}

export function MarkIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M6 4.5h9.5L19 8v11.5H6z" />
      <path d="M9 4.5v6l2.5-1.6L14 10.5v-6" />
    </svg>
  );
}

export function TrashIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M4 7h16M9 7V5h6v2M6.5 7l.8 12.2a1.5 1.5 0 0 0 1.5 1.3h6.4a1.5 1.5 0 0 0 1.5-1.3L17.5 7" />
      <path d="M10 11v5.5M14 11v5.5" />
    </svg>
  );
}

export function WarningIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M12 4 21 20H3L12 4Z" />
      <path d="M12 10v4.5M12 17.2v.1" />
    </svg>
  );
}

export function FolderIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M3.5 6.5h5l2 2h10v9.5a1.5 1.5 0 0 1-1.5 1.5h-14A1.5 1.5 0 0 1 3.5 18V6.5Z" />
      <path d="M3.5 8.5h17" />
    </svg>
  );
}

export function VideoIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <path d="M10 9.2v5.6l4.5-2.8L10 9.2Z" fill="currentColor" stroke="none" />
    </svg>
  );
}

export function UpIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M12 19V5M6 11l6-6 6 6" />
    </svg>
  );
}

export function CloseIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M6 6l12 12M18 6 6 18" />
    </svg>
  );
}

export function ListIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <path d="M4 6h16M4 12h16M4 18h16" />
    </svg>
  );
}

export function ImageIcon(props: IconProps) {
  return (
    <svg {...stroked(props)}>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <circle cx="8.5" cy="9.5" r="1.5" />
      <path d="m4.5 17 4.5-4.5 3.5 3 2.5-2.5 4.5 4.5" />
    </svg>
  );
}
