// Records, at every commit of the wrapped tree, the picture and video addresses in the document:
// also those of a commit that a later one replaces before the test could look at the DOM.
import { Profiler, type ReactNode } from 'react';

export function commitRecorder() {
  let commits: string[][] = [];
  const snapshot = () =>
    [...document.querySelectorAll('img[src], video[src]')].map((el) => `${el.tagName.toLowerCase()} ${el.getAttribute('src')}`);
  return {
    wrap: (node: ReactNode) => (
      <Profiler id="recorded" onRender={() => commits.push(snapshot())}>
        {node}
      </Profiler>
    ),
    // The addresses of every commit that `step` causes, one list per commit.
    during(step: () => void): string[][] {
      commits = [];
      step();
      return commits;
    },
  };
}
