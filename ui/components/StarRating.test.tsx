import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { StarRating } from './StarRating';

const stars = () => screen.getAllByRole('button');
const filledCount = () => document.querySelectorAll('svg[fill="currentColor"]').length;

describe('StarRating', () => {
  it('labels the five stars in the singular then the plural and fills up to the value', () => {
    render(<StarRating value={3} />);
    expect(stars().map((b) => b.getAttribute('aria-label'))).toEqual([
      '1 étoile',
      '2 étoiles',
      '3 étoiles',
      '4 étoiles',
      '5 étoiles',
    ]);
    expect(filledCount()).toBe(3);
    expect(document.querySelector('.star-rating')).not.toHaveClass('interactive');
    expect(stars().every((b) => b.tabIndex === -1)).toBe(true);
  });

  it('sends the clicked star, or 0 for the star of the current rating', () => {
    const onChange = vi.fn();
    render(<StarRating value={3} onChange={onChange} size={18} />);
    expect(document.querySelector('.star-rating')).toHaveClass('interactive');
    fireEvent.click(screen.getByLabelText('3 étoiles'));
    fireEvent.click(screen.getByLabelText('5 étoiles'));
    fireEvent.click(screen.getByLabelText('1 étoile'));
    expect(onChange.mock.calls).toEqual([[0], [5], [1]]);
    expect(document.querySelector('svg')).toHaveAttribute('width', '18');
  });

  it('with value 0 every star k sends k', () => {
    const onChange = vi.fn();
    render(<StarRating value={0} onChange={onChange} />);
    stars().forEach((b) => fireEvent.click(b));
    expect(onChange.mock.calls).toEqual([[1], [2], [3], [4], [5]]);
  });

  it('keeps its clicks from the elements around it, read-only or not', () => {
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <StarRating value={2} />
        <StarRating value={2} onChange={() => {}} />
      </div>,
    );
    stars().forEach((b) => fireEvent.click(b));
    expect(outer).not.toHaveBeenCalled();
  });
});
