// <img> and <video> elements that let their media go as they leave the page or lose their source.
// WebKit keeps what an element has loaded (a decoded picture; a player with its buffers) for as
// long as the element has its source, and an element taken out of the page keeps its source until
// the script engine collects it: a grid whose tiles come and go by the thousand, each picture under
// an address of its own, outruns the collector by gigabytes. Dropping the source as the element
// goes hands the picture back at once.
//
// A <video> element costs more than its source: one that has played keeps a few megabytes of the
// web process after its player has ended. A view that shows one video after another keeps one
// element and changes its source; without a source, ReleasingVideo ends its player at once.
import { useLayoutEffect, useRef, type ImgHTMLAttributes, type VideoHTMLAttributes } from 'react';

export function ReleasingImg(props: ImgHTMLAttributes<HTMLImageElement>) {
  const ref = useRef<HTMLImageElement>(null);
  useLayoutEffect(() => {
    const img = ref.current;
    return () => img?.removeAttribute('src');
  }, []);
  return <img ref={ref} {...props} />;
}

// Without a source, load() ends the player and its buffered data.
function endPlayer(video: HTMLVideoElement) {
  video.pause();
  video.removeAttribute('src');
  video.load();
}

export function ReleasingVideo({ src, ...props }: VideoHTMLAttributes<HTMLVideoElement>) {
  const ref = useRef<HTMLVideoElement>(null);
  // A source that goes ends the player that was playing it (React has removed the attribute by
  // now); a new source starts a new load by itself.
  useLayoutEffect(() => {
    const video = ref.current;
    if (video && !src) endPlayer(video);
  }, [src]);
  useLayoutEffect(() => {
    const video = ref.current;
    return () => {
      if (video) endPlayer(video);
    };
  }, []);
  return <video ref={ref} src={src} {...props} />;
}
