/* An application on the acquisition layer through the installed CMake package: it opens card 1,
 * reads one block of frames and reports what it got. */
#include <stdio.h>

#include "qelacq.h"

int main(void) {
  QelAcq* a = NULL;
  int rc = qelAcqOpen(1, 0x300, 0, &a);
  printf("qelAcqOpen %d\n", rc);
  if (rc != 0) {
    fprintf(stderr, "%s\n", qelAcqStatusText(rc));
    return 1;
  }
  QelAcqInfo info;
  rc = qelAcqGetInfo(a, &info);
  printf("qelAcqGetInfo %d channels %d\n", rc, info.channelCount);
  double actual = 0;
  rc = qelAcqSetChannels(a, 0, 1);
  if (rc == 0) rc = qelAcqSetRate(a, 1000.0, &actual);
  if (rc == 0) rc = qelAcqStart(a);
  uint16_t codes[2 * 16];
  QelAcqRead got = {0};
  if (rc == 0) rc = qelAcqRead(a, codes, NULL, 16, 5000, &got);
  /* A gap may end a read early; one frame is enough to show the path works. */
  printf("qelAcqRead %s\n", rc > 0 && got.frames == (uint32_t)rc ? "frames" : "none");
  if (rc < 0) fprintf(stderr, "%s\n", qelAcqStatusText(rc));
  qelAcqStop(a);
  printf("qelAcqClose %d\n", qelAcqClose(a));
  return rc > 0 ? 0 : 1;
}
