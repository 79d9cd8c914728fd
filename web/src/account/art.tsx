// Our own artwork for the role badges and the level shields, drawn as inline SVG so that it needs
// no extra files and scales with the text.
import { useId } from "react";
import type { Badge, LevelRange } from "./parsers";

const BADGE_COLOURS: Record<Badge, [string, string, string]> = {
  owner: ["#c9a6ff", "#7b45c9", "#3d1a73"],
  staff: ["#ff8a80", "#d3262b", "#6e0d12"],
  tester: ["#8ff0e4", "#1fa69a", "#0b4f4a"],
};

/** A tag-shaped metallic badge carrying the role word. */
export function BadgeImage({ badge, label }: { badge: Badge; label: string }) {
  const gradient = `vap-badge-${badge}-${useId().replace(/:/g, "")}`;
  const [light, mid, dark] = BADGE_COLOURS[badge];
  return (
    <svg className="va-account-badge" role="img" aria-label={label} viewBox="0 0 84 22" width="84" height="22">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={light} />
          <stop offset="0.45" stopColor={mid} />
          <stop offset="1" stopColor={dark} />
        </linearGradient>
      </defs>
      <path d="M8 1h75v20H8L1 11z" fill={`url(#${gradient})`} stroke={dark} strokeWidth="1" />
      <circle cx="8" cy="11" r="2" fill={dark} />
      <text x="46" y="15" textAnchor="middle" fontSize="11" fontWeight="700" fill="#fff" letterSpacing="1">
        {badge.toUpperCase()}
      </text>
    </svg>
  );
}

const SHIELDS: Record<LevelRange, { name: string; colours: [string, string]; stars: number }> = {
  caylak: { name: "Çaylak", colours: ["#d69a5c", "#6b4421"], stars: 0 },
  operator: { name: "Operatör", colours: ["#dfe4e8", "#6d7c84"], stars: 1 },
  kidemli: { name: "Kıdemli", colours: ["#ffe3a3", "#a8771c"], stars: 2 },
  efsane: { name: "Efsane", colours: ["#c9ecf5", "#3d8fa6"], stars: 3 },
};

/** The shield of a level range: metal by range, with one chevron and a star per step above rookie. */
export function ShieldImage({ range }: { range: LevelRange }) {
  const gradient = `vap-shield-${range}-${useId().replace(/:/g, "")}`;
  const { name, colours, stars } = SHIELDS[range];
  const starXs = [128, 88, 168].slice(0, stars);
  return (
    <svg className="va-account-shield" role="img" aria-label={name} viewBox="0 0 256 256" width="64" height="64">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor={colours[0]} />
          <stop offset="1" stopColor={colours[1]} />
        </linearGradient>
      </defs>
      <path d="M128 12 228 48v72c0 62-44 106-100 124C72 226 28 182 28 120V48z" fill={`url(#${gradient})`} stroke="#10110e" strokeWidth="8" />
      <path d="M128 36 206 64v56c0 48-34 84-78 100-44-16-78-52-78-100V64z" fill="none" stroke="#10110e" strokeOpacity="0.35" strokeWidth="6" />
      <path d="M76 150l52 30 52-30v22l-52 30-52-30z" fill="#10110e" fillOpacity="0.7" />
      {starXs.map((x) => (
        <path
          key={x}
          transform={`translate(${x} ${x === 128 ? 104 : 118})`}
          d="M0-22 6-7 22-7 9 3 14 19 0 9-14 19-9 3-22-7-6-7z"
          fill="#10110e"
          fillOpacity="0.75"
        />
      ))}
    </svg>
  );
}
