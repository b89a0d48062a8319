import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import * as icons from './icons';

describe('icons', () => {
  it.each(Object.entries(icons))('%s is an inline 24×24 drawing hidden from assistive technology', (_name, Icon) => {
    const { container } = render(<Icon className="picker-icon" />);
    const svg = container.querySelector('svg') as SVGSVGElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('class')).toBe('picker-icon');
  });

  it.each([
    ['MarkIcon', 'none', 'currentColor'],
    ['PlayIcon', 'currentColor', 'none'],
    ['PauseIcon', 'currentColor', 'none'],
  ] as const)('%s is drawn with fill %s and stroke %s, sized by the class "icon" unless told otherwise', (name, fill, stroke) => {
    const Icon = icons[name];
    const { container } = render(<Icon />);
    const svg = container.querySelector('svg') as SVGSVGElement;
    expect([svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.getAttribute('class')]).toEqual([fill, stroke, 'icon']);
    if (stroke !== 'none') {
      expect([svg.getAttribute('stroke-width'), svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke-linejoin')]).toEqual([
        '1.8',
        'round',
        'round',
      ]);
    }
  });
});
