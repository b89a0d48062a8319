export interface PlaylistDrawerProps {
  open: boolean;
  onClose: () => void;
  onSelect: (index: number) => void;
}

export function PlaylistDrawer(_props: PlaylistDrawerProps) {
  return null;
}
