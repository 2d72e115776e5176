// The entry table, written once: ordinal, name, entry type and the bytes of arguments that a
// stdcall entry removes. The module definition file for Windows and the portable export table
// are both made from this list, so a name can never drift from its ordinal.
// Ordinals 10, 12, 17, 19, 20 and 21 are empty slots.
PXDL_ENTRY(2, PXDLset_ext, PxSetExt, 8)
PXDL_ENTRY(3, PXDLinit_image, PxInitImage, 24)
PXDL_ENTRY(4, PXDLclose_image, PxCloseImage, 4)
PXDL_ENTRY(5, PXDLopen, PxOpen, 8)
PXDL_ENTRY(6, PXDLclose_keep, PxCloseKeep, 4)
PXDL_ENTRY(7, PXDLread_rows, PxReadRows, 24)
PXDL_ENTRY(8, PXDLset_row, PxSetRow, 8)
PXDL_ENTRY(9, PXDLbuildDIBhead, PxBuildDibHead, 8)
PXDL_ENTRY(11, PXDLprint, PxPrint, 16)
PXDL_ENTRY(13, PXDLrender, PxRender, 16)
PXDL_ENTRY(14, PXDLerror_string, PxErrorString, 8)
PXDL_ENTRY(15, PXDLget_ver, PxGetVer, 0)
PXDL_ENTRY(16, PXDLimg_name, PxImgName, 8)
PXDL_ENTRY(18, PXDLescape, PxEscape, 16)
PXDL_ENTRY(22, PXDLverify_img, PxVerifyImg, 12)
PXDL_ENTRY(23, PXDLOptionNames, PxOptionNames, 12)
PXDL_ENTRY(24, PXDLOptionValue, PxOptionValue, 20)
