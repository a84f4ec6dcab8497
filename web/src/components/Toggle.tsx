export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
}

export function Toggle({ checked, onChange, label }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={`relative h-6 w-11 shrink-0 rounded-full border transition-colors duration-fast focus-visible:outline-2 focus-visible:outline-accent ${
        checked ? 'border-accent bg-accent/20' : 'border-line bg-surface'
      }`}
    >
      <span
        aria-hidden="true"
        className={`absolute left-[3px] top-[3px] size-4 rounded-full transition duration-fast ${
          checked ? 'translate-x-5 bg-accent' : 'translate-x-0 bg-muted'
        }`}
      />
    </button>
  );
}
