/* recording_schema.h - the layout of a qel-record recording, named once: the recorder's
 * writers, the host's replay and the Python package (through its extension) take every name
 * from here, so a change of the layout is one edit. Plain C, in common/ because the host may
 * include only its own, the contract's and common headers; installed beside qelacq.h.
 *
 * HDF5: dataset QEL_REC_H5_CODES of int16 codes (frames x channels) carrying the metadata
 *       keys as attributes, QEL_REC_H5_GAPS of uint64 (frame, length) rows, and for software
 *       pacing QEL_REC_H5_TIMES, each frame's time in seconds.
 * CSV:  QEL_REC_CSV_TITLE, then "# KEY: VALUE" lines, a header row of QEL_REC_CSV_TIME_COLUMN
 *       and NAME + the unit suffix per channel, one row per frame, and a line
 *       QEL_REC_CSV_GAP_FORMAT where frames are missing.
 * raw:  little-endian int16 codes, frames x channels; the metadata keys, the dtype, the frames
 *       and the gaps in the JSON file beside it (name + QEL_REC_RAW_SIDECAR_SUFFIX). */
#ifndef QEL_RECORDING_SCHEMA_H
#define QEL_RECORDING_SCHEMA_H

/* The metadata keys: HDF5 attributes, CSV "# KEY: VALUE" lines and JSON keys alike. */
#define QEL_REC_KEY_CHANNEL_NAMES "channel_names"
#define QEL_REC_KEY_GAIN "gain"
#define QEL_REC_KEY_RANGE_MV "range_mv"
#define QEL_REC_KEY_VOLTS_PER_CODE "volts_per_code"
#define QEL_REC_KEY_REQUESTED_RATE_HZ "requested_rate_hz"
#define QEL_REC_KEY_RATE_HZ "rate_hz"
#define QEL_REC_KEY_PACING "pacing"
#define QEL_REC_KEY_START_TIME "start_time"
#define QEL_REC_KEY_CARD "card"
#define QEL_REC_KEY_PORT "port"
#define QEL_REC_KEY_KIT_VERSION "kit_version"
#define QEL_REC_KEY_HOST_VERSION "host_version"
/* Only in a part of a recording saved from Python: the time-line index of its first row. */
#define QEL_REC_KEY_FIRST_FRAME "first_frame"
/* The frames the file holds as of its last good flush (HDF5 and the raw sidecar). */
#define QEL_REC_KEY_FRAMES "frames"
/* Why the recording ended ("complete", ...); QEL_REC_ENDED_RECORDING while it runs. */
#define QEL_REC_KEY_ENDED "ended"
#define QEL_REC_ENDED_RECORDING "recording"

/* Values of QEL_REC_KEY_PACING. */
#define QEL_REC_PACING_CLOCK "clock"
#define QEL_REC_PACING_SOFTWARE "software"

/* A channel's name: this prefix and the input channel's number ("ai3"). */
#define QEL_REC_CHANNEL_PREFIX "ai"

#define QEL_REC_H5_CODES "ai"
#define QEL_REC_H5_GAPS "gaps"
#define QEL_REC_H5_TIMES "time_s"
/* The attribute of QEL_REC_H5_GAPS naming its two columns. */
#define QEL_REC_H5_GAP_COLUMNS "columns"
#define QEL_REC_H5_GAP_COLUMN_FRAME "frame"
#define QEL_REC_H5_GAP_COLUMN_LENGTH "length"

#define QEL_REC_CSV_TITLE "# qel-record"
#define QEL_REC_CSV_KEY_PREFIX "# "
#define QEL_REC_CSV_KEY_SEPARATOR ": "
/* The CSV's own key: what the columns hold. */
#define QEL_REC_CSV_KEY_VALUES "values"
#define QEL_REC_CSV_VALUES_VOLTS "volts"
#define QEL_REC_CSV_VALUES_CODES "codes (two's complement; the three low bits are not data)"
#define QEL_REC_CSV_TIME_COLUMN "time_s"
#define QEL_REC_CSV_VOLTS_SUFFIX "_V"
#define QEL_REC_CSV_CODES_SUFFIX "_code"
/* printf format of a gap line: its first missing frame and their count (unsigned long long). */
#define QEL_REC_CSV_GAP_FORMAT "# gap: frame %llu, %llu frames lost"

#define QEL_REC_RAW_SIDECAR_SUFFIX ".json"
#define QEL_REC_RAW_KEY_DTYPE "dtype"
#define QEL_REC_RAW_DTYPE "<i2"
#define QEL_REC_RAW_KEY_GAPS "gaps"

/* Every name above, for those that take them all (the Python binding): X(NAME) each. */
#define QEL_REC_SCHEMA_NAMES(X) \
  X(KEY_CHANNEL_NAMES) \
  X(KEY_GAIN) \
  X(KEY_RANGE_MV) \
  X(KEY_VOLTS_PER_CODE) \
  X(KEY_REQUESTED_RATE_HZ) \
  X(KEY_RATE_HZ) \
  X(KEY_PACING) \
  X(KEY_START_TIME) \
  X(KEY_CARD) \
  X(KEY_PORT) \
  X(KEY_KIT_VERSION) \
  X(KEY_HOST_VERSION) \
  X(KEY_FIRST_FRAME) \
  X(KEY_FRAMES) \
  X(KEY_ENDED) \
  X(ENDED_RECORDING) \
  X(PACING_CLOCK) \
  X(PACING_SOFTWARE) \
  X(CHANNEL_PREFIX) \
  X(H5_CODES) \
  X(H5_GAPS) \
  X(H5_TIMES) \
  X(H5_GAP_COLUMNS) \
  X(H5_GAP_COLUMN_FRAME) \
  X(H5_GAP_COLUMN_LENGTH) \
  X(CSV_TITLE) \
  X(CSV_KEY_PREFIX) \
  X(CSV_KEY_SEPARATOR) \
  X(CSV_KEY_VALUES) \
  X(CSV_VALUES_VOLTS) \
  X(CSV_VALUES_CODES) \
  X(CSV_TIME_COLUMN) \
  X(CSV_VOLTS_SUFFIX) \
  X(CSV_CODES_SUFFIX) \
  X(CSV_GAP_FORMAT) \
  X(RAW_SIDECAR_SUFFIX) \
  X(RAW_KEY_DTYPE) \
  X(RAW_DTYPE) \
  X(RAW_KEY_GAPS)

#endif
