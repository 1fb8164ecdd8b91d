// A stable sort of the numbers 0 to n - 1 that can be done in slices: a bottom-up merge sort
// whose state survives between calls, so that a long sort (tens of thousands of names through the
// collator) can use the page's idle time instead of holding up one frame.

export class IncrementalSort {
  private src: Int32Array;
  private dst: Int32Array;
  // The length of the sorted runs being merged, and the merge under way: [lo, mid) with
  // [mid, hi), read at i and j, written at k.
  private width = 1;
  private lo = 0;
  private mid = 0;
  private hi = 0;
  private i = 0;
  private j = 0;
  private k = 0;
  private merging = false;

  // `compare` orders two of the numbers; items it finds equal keep their numeric order.
  constructor(
    private readonly n: number,
    private readonly compare: (a: number, b: number) => number,
  ) {
    this.src = new Int32Array(n);
    for (let i = 0; i < n; i++) this.src[i] = i;
    this.dst = new Int32Array(n);
  }

  get done(): boolean {
    return this.width >= this.n;
  }

  // Sorts until `deadline` (a performance.now() time) has passed or the sort is done; answers
  // whether it is done.
  run(deadline = Infinity): boolean {
    let steps = 0;
    while (this.width < this.n) {
      if (!this.merging) {
        if (this.lo >= this.n) {
          [this.src, this.dst] = [this.dst, this.src];
          this.width *= 2;
          this.lo = 0;
          continue;
        }
        this.mid = Math.min(this.lo + this.width, this.n);
        this.hi = Math.min(this.lo + 2 * this.width, this.n);
        this.i = this.lo;
        this.j = this.mid;
        this.k = this.lo;
        this.merging = true;
      }
      const { src, dst, compare, mid, hi } = this;
      let { i, j, k } = this;
      while (k < hi) {
        if (j >= hi || (i < mid && compare(src[i], src[j]) <= 0)) dst[k++] = src[i++];
        else dst[k++] = src[j++];
        if ((++steps & 1023) === 0 && performance.now() >= deadline) {
          this.i = i;
          this.j = j;
          this.k = k;
          return false;
        }
      }
      this.merging = false;
      this.lo = hi;
    }
    return true;
  }

  // The sorted numbers, finishing the sort first if needed.
  order(): Int32Array {
    this.run();
    return this.src;
  }
}
