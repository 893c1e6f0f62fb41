// result_codes.h: the result of every operation that can fail, and the
// process exit status.  Callers combine results by keeping the most severe
// (largest) one unless a routine says otherwise.
#pragma once

enum ResultCode : int {
    RC_OK = 0,       // success
    RC_WARN = 1,     // warnings; processing completed
    RC_ERR = 2,      // errors in the archive; processing went on where possible
    RC_BADERR = 3,   // central directory not found or reached; crash signals
    RC_MEM = 4,      // buffers or environment options could not be allocated
    RC_MEM2 = 5,     // a password could not be obtained
    RC_MEM3 = 6,     // a decompressor ran out of memory
    RC_MEM4 = 7,     // no buffer for expanding an extra-field block
    RC_NOZIP = 9,    // archive not found, not openable, or without end record
    RC_PARAM = 10,   // invalid command line
    RC_FIND = 11,    // a pattern matched nothing, or nothing could be processed
    RC_BOMB = 12,    // overlapping entries (zip bomb)
    RC_DISK = 50,    // output disk full
    RC_EOF = 51,     // archive ended early while a record was read
    RC_DIR = 76,     // the archive name is a directory
    RC_EF = 79,      // extra-field data missing or damaged
    RC_ABORT = 80,   // interrupted by the user
    RC_UNSUP = 81,   // nothing handled: unsupported methods or versions
    RC_BADPWD = 82,  // nothing decrypted: wrong passwords
};

inline int worse_result(int a, int b) { return a > b ? a : b; }
