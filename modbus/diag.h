// The protocol's events in the diagnostic log: the causes of failed exchanges in words, and the
// log's lines of the protocol's events (the frames in words: modbus/decode.h). The transaction and
// the reads call the events only for a device that has a log (DeviceLogOf), so a device without one
// does no work for it.
#pragma once

#include <cstdint>

#include "host/device.h"
#include "log/log.h"
#include "modbus/decode.h"

// Why an exchange failed, in words: "no answer within the time-out (1000 ms)", "exception 2
// (illegal data address)", ...; nException for an exception, nTimeoutMs for no answer.
void MB_PutCause(LogText& t, MbCause c, uint8_t nException, int32_t nTimeoutMs);
// A short name of a cause, for the summary's count of failures ("no answer", "exception").
const char* MB_CauseName(MbCause c);

// ---- Events of the protocol, for a device with a log ----------------------------------------

// The frame that a request with identifier nId goes out in: the MBAP header, then the PDU.
// Returns its length. The transaction builds its frames with it; the log rebuilds the frames of
// a read window's requests with it.
int32_t MB_RequestFrame(uint8_t* pFrame, uint16_t nId, const uint8_t* pPdu, int32_t nPduLen,
                        uint8_t nStation);

// A request goes out as attempt nAttempt (from 1): counted; at "exchanges" its frame in hex.
void MB_LogRequest(DeviceLog* pLog, const uint8_t* pFrame, int32_t nLen, int32_t nAttempt);
// The answer (nAnsLen bytes at pAns) of the request at pReq was taken, nUs after the request
// went out, at attempt nAttempt of nAttempts: its round trip counted; at "exchanges" the answer
// in hex.
void MB_LogAnswer(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, const uint8_t* pAns,
                  int32_t nAnsLen, int32_t nAttempt, int32_t nAttempts, uint64_t nUs);
// Attempt nAttempt of nAttempts of the request at pReq failed for c, after nUs: the line, and
// at "exchanges" the exception answer at pAns (for c Exception). bWindow: the request went out
// in a read window.
void MB_LogAttemptFailed(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, MbCause c,
                         uint8_t nException, const uint8_t* pAns, int32_t nAttempt,
                         int32_t nAttempts, uint64_t nUs, bool bWindow);
// A whole frame of another transaction (a late answer of an earlier request, or another
// client's) was passed over while an answer was awaited.
void MB_LogPassedOver(DeviceLog* pLog, const uint8_t* pFrame, int32_t nLen);
// A request refused before anything was sent (c Refused or NoLink).
void MB_LogNotSent(DeviceLog* pLog, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation,
                   MbCause c);
// The answer of the device's last attempt was refused by its check: a read's byte count (nGot
// where nWant was asked), or a write's echo (Echo; nGot and nWant not used).
void MB_LogCheckFailed(PlcDevice* pDev, MbCause c, int32_t nGot, int32_t nWant);
// The summary line of the device's counts since the last one, and a new count from nNowUs.
void MB_LogSummary(DeviceLog* pLog, uint64_t nNowUs);
