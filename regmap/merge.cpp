// Block merge test: can a second tag join a block that begins with a first one?
// It compares the tags as the host describes them and never consults the register map.
#include <cstring>

#include "driver/driver.h"

int32_t MB_STDCALL MB_CanMerge(const TagAddr* pFirst, uint32_t nLength, const TagAddr* pSecond,
                               uint32_t nGap, int32_t* pDistance) {
    if (!pFirst || !pSecond)
        return 0;
    if (pFirst->nStation != pSecond->nStation || pFirst->cAccess != pSecond->cAccess ||
        std::memcmp(pFirst->szArea, pSecond->szArea, kTagAreaNameSize) != 0)
        return 0; // the eight name bytes are compared whole, bytes after a NUL included
    if (pFirst->nAddr > pSecond->nAddr)
        return 0;
    const uint32_t nEnd = pFirst->nAddr + nLength; // modulo 2 to the 32nd
    if (pSecond->nAddr >= nEnd + nGap)
        return 0;
    if (pDistance)
        *pDistance = int32_t(pSecond->nAddr - nEnd);
    return 1;
}
